// The payload of one substitution value of a template instance, read by its type code.
#pragma once

#include <cstdint>

#include "reader/decoding/value_variant.h"
#include "reader/utils/bump_arena.h"
#include "reader/utils/byte_cursor.h"
#include "reader/utils/windows1252.h"

namespace quillmoor::internal {

// Reads the value of type `code` (a valid on-disk code) whose descriptor gives `size`, at the
// cursor over the whole chunk. Types of fixed width read their own width whatever `size` says;
// the caller holds the value to its size afterwards. Strings, binary data, BinXML, SIDs and
// UInt8ArrayType bytes refer to the chunk data; other arrays and rewritten ANSI text live in
// the arena. Errors: ShortRead with the value's field name, IoFailure for an odd string size or a
// misaligned array, UnimplementedValue for the types never read here, TextDecodeFailed.
Result<BinXmlValue> read_substitution_payload(ByteCursor& cursor, uint16_t size, uint8_t code, AnsiCodePage codepage,
                                              BumpArena& arena);

}  // namespace quillmoor::internal
