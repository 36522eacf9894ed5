// The open_evtx command as the shell calls it: argument JSON text or a raw bytes payload read by
// the shell's read_page_payload, then dispatch_command, which must answer exactly once
// with a JSON string for a rejection and a JSON object for a reply, or decline a name that is
// not its own without answering.
// Input: a flags byte (bit 0: the arguments are a bytes payload; bit 1: the command name comes
// from the input, up to a 0 byte, instead of being open_evtx), the arguments up to a 0 byte,
// then the bytes of the log file. "$F" in the argument text stands for the log file's path.
// Paths outside the target's own temporary folder are not opened.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/fuzz_support.h"
#include "json/document.h"
#include "shell/call_router.h"
#include "src/app/command.h"
#include "tests/support/command_calls.h"

using namespace quillmoor::internal;

namespace {

using namespace quillmoor;

// One folder per process, holding the one log file the inputs write; removed at exit (kept
// alive until then, so the exit handler still has its name).
const std::string& input_folder() {
  static const std::string* const folder = [] {
    const char* dir = std::getenv("TMPDIR");
    auto* path = new std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp");
    path->append("/quillmoor-fuzz-command-XXXXXX");
    if (::mkdtemp(path->data()) == nullptr) fuzz::fail("cannot make the temporary folder");
    std::atexit([] { ::rmdir(input_folder().c_str()); });
    return path;
  }();
  return *folder;
}

// The input's log file, removed when the input is done.
class LogFile {
 public:
  LogFile(const uint8_t* data, size_t size) : path_(input_folder() + "/log.evtx") {
    FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) fuzz::fail("cannot write the temporary log file");
    if (size != 0 && std::fwrite(data, 1, size, file) != size) fuzz::fail("cannot write the temporary log file");
    std::fclose(file);
  }
  ~LogFile() { ::unlink(path_.c_str()); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using quillmoor::testing::Answers;
using quillmoor::testing::RecordingResolver;

// The part of rest up to the first 0 byte (all of it when there is none); rest moves past it.
std::string_view take_field(std::string_view& rest) {
  const size_t end = rest.find('\0');
  const std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return field;
}

std::string with_file_path(std::string_view text, const std::string& path) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == 'F') {
      out += path;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether the command may open the path: empty, or inside the target's folder without a
// way back out of it.
bool safe_path(std::string_view path) {
  if (path.empty()) return true;
  const std::string& folder = input_folder();
  return path.starts_with(folder) && path.find("..") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool raw_payload = (data[0] & 1) != 0;
  const bool named = (data[0] & 2) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string command(named ? take_field(rest) : std::string_view("open_evtx"));
  const std::string_view arguments_text = take_field(rest);
  const LogFile log(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());

  // The arguments as the shell reads a page's payload.
  const std::string text = raw_payload ? std::string(arguments_text) : with_file_path(arguments_text, log.path());
  const shell::PagePayload payload =
      raw_payload ? shell::PagePayload(shell::RawBytes{std::span<const uint8_t>(
                        reinterpret_cast<const uint8_t*>(text.data()), text.size())})
                  : shell::PagePayload(shell::JsonText{text});
  std::variant<app::CommandArguments, std::string> read = shell::read_page_payload(payload);
  if (std::holds_alternative<std::string>(read)) return 0;
  app::CommandArguments arguments = std::move(std::get<app::CommandArguments>(read));
  if (const json::Document* doc = std::get_if<json::Document>(&arguments)) {
    const std::optional<json::ValueRef> path = doc->empty() ? std::nullopt : doc->root().find("path");
    if (path && path->is_string() && !safe_path(path->as_string())) return 0;
  }

  Answers answers;
  app::CommandCall call{command, std::move(arguments), std::make_unique<RecordingResolver>(answers)};
  const bool answered = app::dispatch_command(std::move(call));
  if (answered != (command == "open_evtx")) fuzz::fail("the handler took another command or declined its own");
  if (!answered) {
    if (answers.resolved + answers.rejected != 0) fuzz::fail("a declined call was answered");
    return 0;
  }
  if (answers.resolved + answers.rejected != 1) fuzz::fail("the call was not answered exactly once");
  const json::ParseResult reply = json::Document::parse(answers.resolved == 1 ? answers.reply : answers.rejection);
  if (!reply.ok()) fuzz::fail("the answer is not JSON");
  if (answers.rejected == 1 && !reply->root().is_string()) fuzz::fail("a rejection is not a JSON string");
  if (answers.resolved == 1 && !reply->root().is_object()) fuzz::fail("a reply is not a JSON object");
  return 0;
}
