// What a command handler answered a fuzzed call: the counts of each kind and the last text.
#pragma once

#include <string>
#include <utility>

#include "src/app/command.h"

namespace quillmoor::fuzz {

struct Answers {
  int resolved = 0;
  int rejected = 0;
  std::string text;
};

class RecordingResolver final : public app::CallResolver {
 public:
  explicit RecordingResolver(Answers& answers) : answers_(answers) {}
  void resolve(std::string json_text) override {
    ++answers_.resolved;
    answers_.text = std::move(json_text);
  }
  void reject(std::string json_value) override {
    ++answers_.rejected;
    answers_.text = std::move(json_value);
  }

 private:
  Answers& answers_;
};

}  // namespace quillmoor::fuzz
