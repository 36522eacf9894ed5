// Names of elements, attributes, entity references and PI targets: name references,
// string-table entries, strict UTF-16 name decoding and the XML 1.0 Name test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quillmoor/evtx_error.h"
#include "reader/utils/bump_arena.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {

struct ChunkStringCache;
struct LoadedChunk;
struct RecordContext;

enum class NameForm : uint8_t { Chunk, Inline };

// The name offset of a reference; steps over an inline string-table entry (chunk form). Fails
// with ShortRead (the field) when the reference or the entry runs past the cursor, OutOfRange
// "Skip string" when the entry's units would; the inline form also with NameNotTerminated or
// NameHashMismatch when its terminator is not 0 or its hash differs from the units'.
Result<uint32_t> read_name_reference(ByteCursor& cursor, NameForm form);
// The validated name at offset: from the string cache, or read from the data on a miss. Fails
// with NotXmlName when the name is no XML Name; with OutOfRange or ShortRead when the entry does
// not fit the data, IoFailure when its UTF-16 does not decode; in a chunk also with RecordModel
// when the chunk's outside-name budget is spent (a name read outside the string tables fails
// the same way each time it is named again).
Result<std::string_view> resolve_name(const RecordContext& context, uint32_t offset);
// u16 count, units, u16 terminator; decoded into the arena up to the first NUL unit. Fails with
// ShortRead (`field`) when they run past the cursor, IoFailure "FIELD at offset N: invalid data"
// on an unpaired surrogate.
Result<std::string_view> read_counted_name(ByteCursor& cursor, const char* field, BumpArena& arena);

enum class NameDecodeError : uint8_t { None, OddLength, UnpairedSurrogate };
// Decodes the first k units strictly (unpaired surrogates fail).
NameDecodeError decode_utf16_name(const uint8_t* bytes, uint64_t byte_len, uint64_t k, std::string& out);

bool is_xml_name(std::string_view text);

// Builds the cache from the header's 64 chains; damaged entries end their chain silently. The
// bytes read are charged to `meter` (null: free); a spent meter cuts every chain short.
void build_string_cache(const LoadedChunk& chunk, ChunkStringCache& cache, WorkMeter* meter);

}  // namespace quillmoor::internal
