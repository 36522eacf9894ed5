// Template instances (token 0x0C): the instance header, an inline definition stepped over,
// the substitution descriptors and one value per descriptor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "reader/binxml/value_variant.h"
#include "reader/evtx_parser.h"
#include "reader/utils/bump_arena.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor {

struct TemplateInstance {
  uint32_t template_id = 0;
  uint32_t definition_offset = 0;
  std::optional<std::array<uint8_t, 16>> template_guid;  // present when the definition was inline
  std::vector<BinXmlValue> values;                       // entry i is substitution index i
};

// Reads an instance; cursor over the whole chunk, positioned after the 0x0C byte.
Result<TemplateInstance> read_template_instance(ByteCursor& cursor, AnsiCodePage codepage, BumpArena& arena);

// Decodes ANSI bytes (NULs removed) with the code page; unchanged ASCII input is used in place.
Result<Utf8Ref> decode_ansi_string(AnsiCodePage codepage, const uint8_t* bytes, uint64_t length, BumpArena& arena);
// The code page's name, as reported in TextDecodeFailed.
const char* codepage_name(AnsiCodePage codepage);

}  // namespace quillmoor
