// The early stages of reading a log, walked on their own for the benchmarks: records read and
// their binary XML decoded, then also rendered into JSON text. The walk is the record stream's
// sequential chunk loop with the document step left out; the later stages (document, rows,
// reply) are timed through the public stream and the command themselves.
//
// The benchmarks run the stages cumulatively over the same log (decode; decode + render;
// decode + render + document; ...) and take one stage's cost as the difference between two
// neighbouring runs, each the best of several.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "quillmoor/evtx_parser.h"
#include "reader/chunk_context.h"
#include "reader/evtx_chunk.h"
#include "reader/limits.h"
#include "reader/record_walk.h"
#include "reader/render_record.h"

namespace quillmoor::bench {

using namespace internal;

// How far one cumulative run goes.
enum class EarlyStage { Decode, Render };

struct StageCounts {
  uint64_t records = 0;  // records that reached the end of the run's last stage
  uint64_t failed = 0;
};

// Walks every record of the log at path up to `last`, as the record stream does on one
// thread (settings.worker_count is not used). Returns false when the log does not open.
inline bool walk_early_stages(const std::string& path, ParserSettings settings_in, EarlyStage last,
                              StageCounts& counts) {
  Result<OpenedEvtx> opened = open_evtx_parser(path, std::move(settings_in));
  if (!opened.ok()) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), opened.error().display().c_str());
    return false;
  }
  ChunkCursor cursor = opened->cursor;
  const std::shared_ptr<const ParserSettings> settings = opened->parser->settings();
  const std::shared_ptr<ParserCaches> caches = opened->parser->caches();
  const RenderRoads roads = settings->tree_road_only ? RenderRoads::TreeOnly : RenderRoads::Any;
  BumpArena arena(kArenaFirstBlock);
  std::vector<uint8_t> buffer;
  std::string text;
  for (;;) {
    NextChunk next = next_chunk(cursor, std::move(buffer));
    if (std::holds_alternative<ChunkEnd>(next)) break;
    if (std::holds_alternative<ChunkFailure>(next)) {
      ++counts.failed;
      continue;
    }
    std::unique_ptr<PreparedChunk> prepared =
        prepare_chunk(settings, caches, std::move(std::get<LoadedChunk>(next)), arena);
    ChunkContext& chunk = prepared->context;
    for (;;) {
      NextRecord record = next_record(prepared->iterator);
      if (std::holds_alternative<RecordsEnd>(record)) break;
      RawRecord* raw = std::get_if<RawRecord>(&record);
      if (raw == nullptr) {
        ++counts.failed;
        continue;
      }
      if (last == EarlyStage::Decode) {
        ++counts.records;
        continue;
      }
      // What render_record does before the document: the chunk's budgets, then the text.
      if (chunk.budget_refusal(raw->nodes_left)) {
        ++counts.failed;
        continue;
      }
      text.clear();
      RecordContext context = RecordContext::of_chunk(chunk, RecordBudget{kRecordOutputLimit, raw->nodes_left});
      bool compiled = false;
      const Status status = render_record_text(*raw, context, text, roads, compiled);
      chunk.charge_output(text.size());
      chunk.remaining_nodes -= std::min(chunk.remaining_nodes, raw->nodes_left - context.budget.nodes_left);
      if (status.ok()) {
        ++counts.records;
      } else {
        ++counts.failed;
      }
    }
    buffer = std::move(prepared->context.chunk.data);
  }
  return true;
}

// The best of `runs` timed calls of step, which returns false on failure; negative when one
// failed.
template <class Step>
double best_seconds(int runs, Step&& step) {
  double best = -1;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!step()) return -1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best < 0 || seconds < best) best = seconds;
  }
  return best;
}

// One line per cumulative run: its throughput, then the stage it adds on its own (the time it
// adds over the run before it) as time, MB/s and records/s.
struct StageTable {
  double file_mb = 0;
  double previous_seconds = 0;

  void header() const {
    std::printf("stages, each run cumulative (best of its runs); a stage costs the time it adds to the run "
                "before it:\n");
    std::printf("  %-10s %10s %10s %12s | %10s %10s %12s\n", "stage", "run s", "run MB/s", "run rec/s",
                "stage s", "stage MB/s", "stage rec/s");
  }
  void row(const char* name, double seconds, uint64_t records) {
    const double stage = seconds - previous_seconds;
    const double recs = static_cast<double>(records);
    if (stage > 0) {
      std::printf("  %-10s %10.3f %10.1f %12.0f | %10.3f %10.1f %12.0f\n", name, seconds, file_mb / seconds,
                  recs / seconds, stage, file_mb / stage, recs / stage);
    } else {
      // Noise can make a cheap stage's difference vanish.
      std::printf("  %-10s %10.3f %10.1f %12.0f | %10.3f %10s %12s\n", name, seconds, file_mb / seconds,
                  recs / seconds, stage, "-", "-");
    }
    previous_seconds = seconds;
  }
};

}  // namespace quillmoor::bench
