/*
 * Renders each record of a chunk twice, once letting the renderer choose the compiled road and
 * once forcing the tree road, and checks that the two texts match. compare_roads_in_chunk prepares
 * one chunk against the file's shared caches, walks its records, passes each to render_both_roads
 * and files the outcome in a RoadTally. chunks_of_file cuts a whole file into the chunk slices it
 * takes.
 */
#include "tests/support/compiled_roads.h"

#include <cstring>
#include <utility>
#include <variant>

#include "reader/limits.h"
#include "reader/render_record.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/error_text.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

std::string rendered_text(RawRecord& record, RenderRoads roads, bool& compiled) {
  // Each call builds its own context from kRecordOutputLimit and the record's nodes_left, so the
  // second rendering starts from the same budget as the first.
  RecordContext context = RecordContext::of_chunk(*record.chunk, RecordBudget{kRecordOutputLimit, record.nodes_left});
  std::string text;
  Status status = render_record_text(record, context, text, roads, compiled);
  if (!status.ok()) return "error: " + error_chain(status.error());
  return text;
}

// True only for an error text, found by the "error: " prefix at position 0, that names the node
// limit or the nesting limit; any other tree failure stays a real disagreement.
bool ran_out_of_nodes_or_depth(const std::string& tree) {
  return tree.rfind("error: ", 0) == 0 && (tree.find("record renders more than 2^18 nodes") != std::string::npos ||
                                           tree.find("rendered elements nested too deeply") != std::string::npos);
}

}  // namespace

RoadTexts render_both_roads(RawRecord& record) {
  RoadTexts texts;
  texts.record_id = record.record_id;
  texts.compiled = rendered_text(record, RenderRoads::Any, texts.took_compiled_road);
  bool unused = false;
  texts.tree = rendered_text(record, RenderRoads::TreeOnly, unused);
  return texts;
}

bool roads_agree(const RoadTexts& texts) {
  if (texts.compiled == texts.tree) return true;
  // A difference is tolerated one way only: the compiled road was taken and succeeded while the
  // tree road hit its node or depth limit.
  return texts.took_compiled_road && texts.compiled.rfind("error: ", 0) != 0 && ran_out_of_nodes_or_depth(texts.tree);
}

void compare_roads_in_chunk(std::vector<uint8_t> chunk_bytes, uint64_t chunk_index,
                            const std::shared_ptr<ParserCaches>& caches, BumpArena& arena, RoadTally& tally) {
  auto settings = std::make_shared<const ParserSettings>();
  std::unique_ptr<PreparedChunk> prepared =
      prepare_chunk(settings, caches, load_chunk(std::move(chunk_bytes), chunk_index), arena);
  // The guard ends the walk after 100,000 iterations even if the iterator never reports the end.
  for (int guard = 0; guard < 100000; ++guard) {
    NextRecord next = next_record(prepared->iterator);
    if (std::holds_alternative<RecordsEnd>(next)) break;
    auto* record = std::get_if<RawRecord>(&next);
    // Walk errors are skipped and not counted as records.
    if (record == nullptr) continue;
    ++tally.records;
    const RoadTexts texts = render_both_roads(*record);
    if (texts.took_compiled_road) ++tally.compiled;
    if (!roads_agree(texts)) {
      tally.disagreements.push_back("chunk " + std::to_string(chunk_index) + " record " +
                                    std::to_string(texts.record_id) + ":\n  compiled " + texts.compiled +
                                    "\n  tree     " + texts.tree);
    } else if (texts.compiled != texts.tree) {
      // Counts records whose texts differ yet still agree by the rule of roads_agree.
      ++tally.compiled_only;
    }
  }
  prepared.reset();
}

std::vector<std::vector<uint8_t>> chunks_of_file(const std::vector<uint8_t>& file_bytes) {
  std::vector<std::vector<uint8_t>> chunks;
  // Only whole chunk-sized slots after the file header are taken; a slot without the chunk magic
  // is skipped and a trailing partial slot is dropped, so a header plus 2.5 chunks yields at most
  // 2.
  for (uint64_t at = kFileHeaderSize; at + kChunkSize <= file_bytes.size(); at += kChunkSize) {
    const uint8_t* chunk = file_bytes.data() + at;
    if (std::memcmp(chunk, kChunkMagic, sizeof kChunkMagic) != 0) continue;
    chunks.emplace_back(chunk, chunk + kChunkSize);
  }
  return chunks;
}

}  // namespace quillmoor::testing
