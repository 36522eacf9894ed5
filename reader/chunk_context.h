// The state of one chunk while its records are read and rendered: name cache, template
// cache, budgets and arena; and RecordContext, the handle every BinXML reader works through.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quillmoor/evtx_parser.h"
#include "reader/decoding/template_cache.h"
#include "reader/evtx_chunk.h"
#include "reader/limits.h"
#include "reader/utils/arena_resource.h"
#include "reader/utils/bump_arena.h"
#include "reader/utils/byte_cursor.h"
#include "reader/utils/open_meters.h"
#include "reader/utils/seeded_hash.h"

namespace quillmoor::internal {

// The budget of one record, shared by parsing, tree building and rendering.
struct RecordBudget {
  uint64_t output_limit = kRecordOutputLimit;
  uint64_t nodes_left = kRecordNodeBudget;

  // Subtracts n nodes; fails with kMsgTooManyNodes when that would go below 0.
  Status consume(uint64_t n) {
    if (n > nodes_left) return EvtxError::record_model(std::string(kMsgTooManyNodes));
    nodes_left -= n;
    return Status::success();
  }
};

// The compiled road's state in one chunk (compiled_form.h).
struct CompiledChunkState;
struct FragmentParser;
struct TemplateInstance;

// What becomes of a template instance the token loop meets where one may stand: expanding it
// needs the template layer above the loop, so the chunk's walk hands the loop this callback.
using TemplateInstanceHandler = Status (*)(FragmentParser& parser, TemplateInstance instance);

struct CachedName {
  std::string name;
  bool is_xml_name = false;
  // Not an XML name: the name the refusals of every record that uses it share.
  std::shared_ptr<const std::string> refused;
};

// The chunk's names by offset, built from the 64 string-table chains.
struct ChunkStringCache {
  std::unordered_map<uint32_t, CachedName, SeededIntHash> names;
  const CachedName* find(uint32_t offset) const {
    auto it = names.find(offset);
    return it == names.end() ? nullptr : &it->second;
  }
};

// A name read from the chunk at an offset its string tables do not hold: the name, or the
// error reading it gave (which every record naming the offset shares, a bad name's text
// included).
struct OutsideName {
  std::string name;
  std::optional<EvtxError> error;
};

// Members are destroyed in reverse order: the template definitions (whose trees point into
// the chunk data and the string cache) go first, the chunk data last.
struct ChunkContext {
  LoadedChunk chunk;  // data and header fields, with the chunk's index
  ChunkStringCache string_cache;
  std::unordered_map<uint32_t, OutsideName, SeededIntHash> outside_names;
  uint64_t outside_name_bytes = 0;  // UTF-16 bytes those names read, at most kChunkOutsideNameBudget
  std::shared_ptr<const ParserSettings> settings;
  std::shared_ptr<ParserCaches> caches;
  // The chunk's share of the open's work (after `caches`, whose meters it gives back to).
  WorkMeter work;
  uint64_t document_bytes = 0;  // memory of the documents its records made, held by the open
  BumpArena* arena = nullptr;  // the caller's; every tree of the chunk lives in it
  ArenaResource arena_memory;  // the arena, for standard containers a record makes
  // Below it in the arena lies what outlives the record being read: earlier records' trees and
  // the chunk's template definitions. Above it, only the current record's.
  BumpArena::Mark arena_kept;
  uint64_t remaining_output = kChunkOutputBudget;
  uint64_t remaining_nodes = kChunkNodeBudget;
  uint64_t remaining_document_nodes = kChunkDocumentNodeBudget;  // nodes the kept documents may add
  ChunkTemplateCache templates;
  TemplateInstanceHandler template_instances = nullptr;  // set by the walk (prepare_chunk)
  std::unique_ptr<CompiledChunkState> compiled;  // made when the compiled road is first taken

  ChunkContext();
  ~ChunkContext();
  ChunkContext(const ChunkContext&) = delete;
  ChunkContext& operator=(const ChunkContext&) = delete;

  // Everything in the arena so far outlives the current record: called as a record starts and
  // whenever something the chunk keeps (a template definition) has been made there.
  void keep_arena() { arena_kept = arena->mark(); }
  // Gives back what the current record made in the arena; only once nothing of it is used.
  void give_back_record_arena() { arena->rewind(arena_kept); }
  // The arena as a memory resource: what a record keeps in standard containers is held by
  // the open's memory with the arena's blocks.
  std::pmr::memory_resource& record_memory() {
    arena_memory.bind(*arena);
    return arena_memory;
  }

  // The compiled road's state, made on first use.
  CompiledChunkState& compiled_state() { return compiled != nullptr ? *compiled : make_compiled_state(); }
  CompiledChunkState& make_compiled_state();

  uint64_t index() const { return chunk.chunk_index; }
  const uint8_t* data() const { return chunk.data.data(); }
  uint64_t data_length() const { return chunk.data.size(); }

  // Why a record that may use `nodes` more nodes cannot start, or null when it can: a record
  // starts only while the chunk has a whole record's output, those nodes and some document
  // nodes left, the file a whole record's output, and the open work and memory.
  std::optional<std::string_view> budget_refusal(uint64_t nodes) const;
  // The chunk's work meter, drawing on the open's allowance.
  WorkMeter& work_meter() {
    if (!work.attached()) work.attach(caches->meters.get());
    return work;
  }
  // Charges n units of work to the open; false once its allowance is spent.
  bool charge_work(uint64_t n) { return work_meter().charge(n); }
  // A cursor over the chunk's bytes at `position`, charging the chunk's meter for what it reads.
  ByteCursor cursor_at(uint64_t position) { return ByteCursor(data(), data_length(), position, &work_meter()); }
  OpenMeters& meters() const { return *caches->meters; }
  // Charges a record's output to the chunk and the file; both stop at 0. Chunks rendered at
  // once on other threads each pass the gate while a whole record's output is left, so
  // together they can pass the file's budget by at most that much per thread.
  void charge_output(uint64_t bytes);
};

// One record (or one template body) while it is decoded: the bytes its fragments are read
// from, the chunk they belong to (none for bytes decoded outside a chunk, whose names are then
// inline and which can hold no template instance), the arena its trees live in and the record's budget.
// The token loop, expansion and tree building all work through it.
struct RecordContext {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  AnsiCodePage ansi_codepage = AnsiCodePage::Windows1252;
  BumpArena* arena = nullptr;
  ChunkContext* chunk = nullptr;
  RecordBudget budget;

  static RecordContext of_chunk(ChunkContext& chunk, RecordBudget budget = RecordBudget{}) {
    return RecordContext{chunk.data(), chunk.data_length(), chunk.settings->ansi_codepage, chunk.arena, &chunk, budget};
  }
  // A cursor over the bytes at `position`: the only way decoding reads them. In a chunk it
  // charges the chunk's meter for every byte it takes.
  ByteCursor cursor_at(uint64_t position) const {
    return ByteCursor(data, length, position, chunk != nullptr ? &chunk->work_meter() : nullptr);
  }
  // The offset of an address inside the bytes (which the caller has checked it is).
  uint64_t offset_of(const uint8_t* p) const { return static_cast<uint64_t>(p - data); }
  // The chunk's template cache, or none outside a chunk.
  ChunkTemplateCache* templates() const { return chunk != nullptr ? &chunk->templates : nullptr; }
};

}  // namespace quillmoor::internal
