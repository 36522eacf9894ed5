// Calls of the application's commands in tests and fuzz targets: a call built from JSON
// argument text, and a resolver that records how the call was answered.
//
// Header-only: the test-support library links only the reader, and this needs the
// application library that only the application tests link; the fuzz targets link no test
// support at all (json_call, which needs it, is for tests only).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/app/command.h"
#include "tests/support/document_text.h"

namespace quillmoor::testing {

struct Answers {
  int resolved = 0;
  int rejected = 0;
  std::string reply;      // the last resolve text
  std::string rejection;  // the last reject value
};

class RecordingResolver final : public app::CallResolver {
 public:
  explicit RecordingResolver(Answers& answers) : answers_(answers) {}
  void resolve(std::string json_text) override {
    ++answers_.resolved;
    answers_.reply = std::move(json_text);
  }
  void reject(std::string json_value) override {
    ++answers_.rejected;
    answers_.rejection = std::move(json_value);
  }

 private:
  Answers& answers_;
};

// A call of `command` with the arguments of a JSON text (which must parse), answered into
// `answers`.
inline app::CommandCall json_call(std::string command, std::string_view arguments_json, Answers& answers) {
  app::CommandCall call;
  call.command = std::move(command);
  call.arguments = parse_json(arguments_json);
  call.resolver = std::make_unique<RecordingResolver>(answers);
  return call;
}

// The text as a JSON string, escaping only '"' and '\'.
inline std::string json_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace quillmoor::testing
