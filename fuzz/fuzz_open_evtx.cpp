// The whole file through the open_evtx command's reply: file header, oldest chunk, ring order,
// every chunk and record, rows, the knowledge base and the reply writer. The bytes are written
// to a temporary file, since the command opens a path. The reply must be valid JSON whose
// records are counted right, and the same text as the rows kept and written afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "json/document.h"
#include "src/app/open_log.h"
#include "src/app/reply_writer.h"

using namespace quillmoor::internal;

namespace {

// The reply without its measured member.
std::string without_parse_ms(std::string reply) {
  const size_t at = reply.find("\"parseMs\":");
  if (at == std::string::npos) return reply;
  size_t end = at + 10;
  while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9') ++end;
  reply.erase(at + 10, end - (at + 10));
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmoor;
  const fuzz::InputFile input(data, size);
  std::variant<std::string, app::OpenError> reply = app::open_evtx_reply(input.path());
  const app::OpenOutcome kept = app::parse_evtx_file(input.path());
  if (reply.index() != kept.index()) fuzz::fail("the streamed reply and the kept rows disagree on failing");
  if (std::holds_alternative<app::OpenError>(reply)) {
    if (std::get<app::OpenError>(reply).message != std::get<app::OpenError>(kept).message) {
      fuzz::fail("the streamed reply and the kept rows fail with different messages");
    }
    return 0;
  }
  const std::string& text = std::get<std::string>(reply);
  const json::ParseResult doc = json::Document::parse(text);
  if (!doc.ok()) fuzz::fail("the reply is not valid JSON");
  const std::optional<json::ValueRef> total = doc->root().find("totalCount");
  const std::optional<json::ValueRef> records = doc->root().find("records");
  if (!total || !records || total->as_u64() != records->size()) fuzz::fail("totalCount is not the number of rows");
  if (without_parse_ms(app::write_open_reply(std::get<app::OpenResult>(kept))) != without_parse_ms(text)) {
    fuzz::fail("the streamed reply is not the text of the kept rows");
  }
  return 0;
}
