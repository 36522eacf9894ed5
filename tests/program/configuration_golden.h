// The program's compiled-in configuration as one golden file,
// tests/program/golden/configuration.json: a test that needs a configured value (window size,
// title, identity, policy, permission lists) takes it from there, so a changed value shows in
// review as a changed line of that file and nowhere else.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "json/document.h"
#include "tests/support/document_text.h"

namespace quillmoor::testing {

// The golden file's document; a missing or broken file fails the current test.
inline json::Document configuration_golden() {
  std::ifstream file(QUILLMOOR_CONFIGURATION_GOLDEN, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return parse_json(text);
}

}  // namespace quillmoor::testing
