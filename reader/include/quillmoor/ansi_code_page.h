// The code page a log's ANSI strings are read in, chosen in the reader's settings.
#pragma once

#include <cstdint>

namespace quillmoor {

// windows-1252 is the only one.
enum class AnsiCodePage : uint8_t { Windows1252 };

}  // namespace quillmoor
