// The cost of a whole open, as the open_evtx command makes it (rows measured as the reply
// holds them). The open's meters count only what they are charged with, so what bounds an
// input is measured from outside: the runs and the replay give libFuzzer its own memory,
// allocation and time limits for the largest input's budget B (scripts/fuzz_cost_limits.sh).
// The meters are held to their bounds here too, so that one that counts past them is found:
// the work charged and the most memory held at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "quillmoor/limits.h"
#include "src/app/measured_rows.h"
#include "src/app/open_log.h"

namespace {

using namespace quillmoor;

// The work allowance, and one more B for the records the open had started when it ran out.
// The sample logs charge at most 0.08 × B.
constexpr uint64_t kWorkBoundPerBudgetByte = internal::kWorkPerBudgetByte + 1;

// Peak memory a budget allows: 1.2 × B + 64 MiB. The sample logs hold at most 0.045 × B.
constexpr uint64_t memory_bound(uint64_t budget) { return budget + budget / 5 + (64ULL << 20); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::InputFile input(data, size);
  app::MeasuredRows rows;
  std::variant<app::OpenSummary, app::OpenError> read = app::read_event_rows(input.path(), rows);
  if (!std::holds_alternative<app::OpenSummary>(read)) return 0;
  const MeterReading& meters = std::get<app::OpenSummary>(read).meters;
  const uint64_t budget = file_output_budget(size);
  if (meters.work_used / kWorkBoundPerBudgetByte > budget) fuzz::fail("the open's work passed its bound");
  if (meters.memory_peak > memory_bound(budget)) fuzz::fail("the open's memory passed its bound");
  return 0;
}
