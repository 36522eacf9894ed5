// Both rendering roads over the same records: the compiled road (falling back to the tree) and
// the tree road alone, with the texts, the road taken and every disagreement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quillmoor/evtx_parser.h"
#include "quillmoor/evtx_record.h"
#include "reader/chunk_context.h"
#include "reader/record_walk.h"
#include "reader/utils/bump_arena.h"

namespace quillmoor::testing {

using namespace internal;

// One record rendered both ways: "error: <chain>" for a failure, else the JSON text.
struct RoadTexts {
  uint64_t record_id = 0;
  std::string compiled;  // the compiled road, falling back to the tree road
  std::string tree;      // the tree road alone
  bool took_compiled_road = false;
};

// Renders the record both ways with fresh budgets; charges nothing to its chunk.
RoadTexts render_both_roads(RawRecord& record);

// Whether the two texts of a record agree: equal texts, or a compiled text where the tree road
// ran out of nodes or depth (the compiled road counts neither).
bool roads_agree(const RoadTexts& texts);

struct RoadTally {
  uint64_t records = 0;             // decoded records
  uint64_t compiled = 0;            // rendered on the compiled road
  uint64_t compiled_only = 0;       // the tree road ran out of nodes or depth
  std::vector<std::string> disagreements;  // "chunk c record r: compiled … / tree …"
};

// Walks every record of one chunk and tallies both roads. The caches are the file's, so chunks
// of one file share compiled templates as in a real open.
void compare_roads_in_chunk(std::vector<uint8_t> chunk_bytes, uint64_t chunk_index,
                            const std::shared_ptr<ParserCaches>& caches, BumpArena& arena, RoadTally& tally);

// The whole chunks (with the chunk magic) of an EVTX file's bytes.
std::vector<std::vector<uint8_t>> chunks_of_file(const std::vector<uint8_t>& file_bytes);

}  // namespace quillmoor::testing
