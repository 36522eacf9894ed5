// quillmoor-open PATH: runs the open_evtx command from the command line, handing it the
// call {"path": PATH} exactly as a page call would arrive. The reply goes to standard output
// (exit 0); a rejection's text goes to standard error (exit 1).
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/document.h"
#include "json/text.h"
#include "quillmoor/platform_file.h"
#include "src/app/command.h"

namespace {

using quillmoor::StandardStream;
using quillmoor::write_all;
using quillmoor::app::CallResolver;

struct Answer {
  std::optional<std::string> reply;
  std::optional<std::string> rejection;
};

class CapturingResolver final : public CallResolver {
 public:
  explicit CapturingResolver(Answer& answer) : answer_(answer) {}
  void resolve(std::string json_text) override { answer_.reply = std::move(json_text); }
  void reject(std::string json_value) override { answer_.rejection = std::move(json_value); }

 private:
  Answer& answer_;
};

// The rejection is a JSON value; a string is shown as its text.
std::string rejection_text(const std::string& json_value) {
  const auto doc = quillmoor::json::Document::parse(json_value);
  if (doc.ok() && doc->root().is_string()) return std::string(doc->root().as_string());
  return json_value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quillmoor-open PATH\n", stderr);
    return 2;
  }
  const std::string args_text = "{\"path\":" + quillmoor::json::json_string_text(argv[1]) + "}";
  quillmoor::app::CommandCall call;
  call.command = "open_evtx";
  auto args = quillmoor::json::Document::parse(args_text);
  if (!args.ok()) {
    // A page can only send UTF-8 text; a path in any other encoding cannot be a call.
    std::fprintf(stderr, "quillmoor-open: the path is not valid UTF-8 (%s)\n",
                 quillmoor::json::parse_failure_message(args.error()).c_str());
    return 2;
  }
  call.arguments = std::move(args).value();

  Answer answer;
  call.resolver = std::make_unique<CapturingResolver>(answer);
  if (!quillmoor::app::dispatch_command(std::move(call))) {
    write_all(StandardStream::Error, quillmoor::app::command_not_found_message("open_evtx") + "\n");
    return 1;
  }
  if (answer.reply) {
    if (!write_all(StandardStream::Output, *answer.reply) || !write_all(StandardStream::Output, "\n")) return 1;
    return 0;
  }
  write_all(StandardStream::Error, rejection_text(answer.rejection.value_or("\"no answer\"")) + "\n");
  return 1;
}
