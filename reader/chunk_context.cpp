// The chunk's name cache built from the header's string-table chains, and its budgets.
#include "reader/chunk_context.h"

#include <utility>

#include "reader/binxml/names.h"
#include "reader/binxml/value_variant.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor {
namespace {

// Caches the entry at entry_offset and reports the next offset of its chain; false when the
// entry does not fit in the data or its name does not decode, which ends the chain.
bool cache_entry(const uint8_t* data, uint64_t length, uint32_t entry_offset, ChunkStringCache& cache,
                 uint32_t& next) {
  const uint64_t at = entry_offset;
  if (at > length || at + 8 > length) return false;
  next = load_le32(data + at);
  const uint64_t n = load_le16(data + at + 6);
  if (at + 10 + 2 * n > length) return false;  // units and terminator

  CachedName entry;
  if (n > 0) {
    const uint8_t* units = data + at + 8;
    if (decode_utf16_name(units, 2 * n, count_units_before_nul(units, n), entry.name) != NameDecodeError::None) {
      return false;
    }
  }
  entry.is_xml_name = is_xml_name(entry.name);
  cache.names.insert_or_assign(entry_offset, std::move(entry));
  return true;
}

}  // namespace

void build_string_cache(const LoadedChunk& chunk, ChunkStringCache& cache) {
  const uint8_t* data = chunk.data.data();
  const uint64_t length = chunk.data.size();
  for (uint32_t head : chunk.string_offsets) {
    if (head == 0) continue;
    uint32_t entry_offset = head;
    // Each step caches a new offset or stops, so merging and looping chains end.
    for (;;) {
      uint32_t next = 0;
      if (!cache_entry(data, length, entry_offset, cache, next)) break;  // a damaged chain is simply cut short
      if (next == 0 || cache.names.count(next) != 0) break;
      entry_offset = next;
    }
  }
}

std::optional<std::string_view> ChunkContext::budget_refusal(uint64_t nodes) const {
  if (remaining_output < kRecordOutputLimit || remaining_nodes < nodes || remaining_document_nodes == 0) {
    return kMsgChunkBudgetSpent;
  }
  if (caches->remaining_output.load(std::memory_order_relaxed) < kRecordOutputLimit) {
    return kMsgFileBudgetSpent;
  }
  return std::nullopt;
}

void ChunkContext::charge_output(uint64_t bytes) {
  remaining_output = remaining_output > bytes ? remaining_output - bytes : 0;
  caches->rendered_output.fetch_add(bytes, std::memory_order_relaxed);
  std::atomic<uint64_t>& file = caches->remaining_output;
  uint64_t left = file.load(std::memory_order_relaxed);
  while (!file.compare_exchange_weak(left, left > bytes ? left - bytes : 0, std::memory_order_relaxed)) {
  }
}

}  // namespace quillmoor
