// Template instances (token 0x0C): the instance header, an inline definition stepped over,
// the substitution descriptors and one value per descriptor.
//
// Layout after the token byte (little-endian, offsets relative to the chunk):
//   u8 (ignored), u32 template id, u32 definition offset,
//   [TemplateDefinitionHeader + body, only when the definition offset names the next byte],
//   u32 count n, n × {u16 size, u8 value type code, u8 reserved}, then the n values back to back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "reader/decoding/value_variant.h"
#include "reader/utils/bump_arena.h"
#include "reader/utils/byte_cursor.h"
#include "reader/utils/windows1252.h"

namespace quillmoor::internal {

// Values refer to the chunk data (strings, binary, BinXML, SIDs, UInt8ArrayType bytes, the
// strings and SIDs of arrays, ANSI text left unchanged) or to the arena (other arrays, element
// lists of string and SID arrays, rewritten ANSI text): valid while the chunk is processed.
struct TemplateInstance {
  uint32_t template_id = 0;
  uint32_t definition_offset = 0;
  std::optional<std::array<uint8_t, 16>> template_guid;  // present when the definition was inline
  std::vector<BinXmlValue> values;                       // entry i is substitution index i
};

// Reads an instance; cursor over the whole chunk, positioned after the 0x0C byte. On success
// the cursor stands after the last value. Reads are bounded by the chunk data only, so values
// may run past the record that holds them. The value list is allocated once, after all
// descriptors were read and validated. Errors: the DeserializationError of the failed read.
Result<TemplateInstance> read_template_instance(ByteCursor& cursor, AnsiCodePage codepage, BumpArena& arena);

}  // namespace quillmoor::internal
