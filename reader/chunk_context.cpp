// The chunk's budgets and the compiled road's state it holds.
#include "reader/chunk_context.h"

#include <utility>

#include "reader/compiled/compiled_form.h"

namespace quillmoor::internal {

ChunkContext::ChunkContext() = default;
ChunkContext::~ChunkContext() = default;

// Replaces any state made before, so compiled_state() calls this only while none exists.
CompiledChunkState& ChunkContext::make_compiled_state() {
  compiled = std::make_unique<CompiledChunkState>();
  return *compiled;
}

std::optional<std::string_view> ChunkContext::budget_refusal(uint64_t nodes) const {
  // The chunk's budgets are tested first, then the file's output, then the open's work, then its
  // memory. The first that is spent names the refusal. A record is refused while less than one
  // whole record's output is left, not only once the output reaches 0.
  if (remaining_output < kRecordOutputLimit || remaining_nodes < nodes || remaining_document_nodes == 0) {
    return kMsgChunkBudgetSpent;
  }
  if (caches->remaining_output.load(std::memory_order_relaxed) < kRecordOutputLimit) {
    return kMsgFileBudgetSpent;
  }
  const OpenMeters& open = meters();
  if (work.spent() || open.work_spent.load(std::memory_order_relaxed)) return kMsgWorkSpent;
  if (open.memory_spent()) return kMsgMemorySpent;
  return std::nullopt;
}

void ChunkContext::charge_output(uint64_t bytes) {
  // Saturating subtraction: with 100 left and 150 charged, the chunk keeps 0 rather than wrapping
  // around.
  remaining_output = remaining_output > bytes ? remaining_output - bytes : 0;
  caches->rendered_output.fetch_add(bytes, std::memory_order_relaxed);
  std::atomic<uint64_t>& file = caches->remaining_output;
  uint64_t left = file.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads `left` when another thread changed the counter first, so the
  // clamped difference is worked out again against the fresh value until one store succeeds. The
  // file's count therefore never wraps below 0.
  while (!file.compare_exchange_weak(left, left > bytes ? left - bytes : 0, std::memory_order_relaxed)) {
  }
}

}  // namespace quillmoor::internal
