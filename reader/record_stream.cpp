// Placeholder until this layer is built.
#include "reader/record_stream.h"
namespace quillmoor {
struct RecordStream::Parallel {};
ChunkRecords parse_chunk_records(std::shared_ptr<const ParserSettings>, std::shared_ptr<ParserCaches>, std::variant<LoadedChunk, ChunkFailure>, uint64_t, BumpArena arena) { return ChunkRecords{{}, std::move(arena)}; }
BumpArena ArenaPool::take() { return BumpArena(65536); }
void ArenaPool::give(BumpArena a) { arenas_.push_back(std::move(a)); }
RecordStream::RecordStream(ChunkCursor c) : cursor_(c) {}
RecordStream::~RecordStream() = default;
std::optional<RenderedRecord> RecordStream::next_rendered_record() { return std::nullopt; }
std::optional<RenderedRecord> RecordStream::next_sequential() { return std::nullopt; }
std::optional<RenderedRecord> RecordStream::next_parallel() { return std::nullopt; }
}
