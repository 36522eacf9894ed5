// Opens every log below a folder (default: the build's samples folder) as the open_evtx command does
// and reports what the open's meters counted against their allowances: the work charged and
// the most memory held at once, each as a fraction of the file's output budget B. The largest
// fractions are the figures the allowance factors in reader/limits.h are set from.
//
//   meter_usage [SAMPLES_DIR]
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "bench/large_log.h"
#include "quillmoor/limits.h"
#include "src/app/measured_rows.h"
#include "src/app/open_log.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmoor;

}  // namespace

int main(int argc, char** argv) {
  quillmoor::bench::print_build_type();
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : quillmoor::bench::default_samples_dir();
  double most_work = 0, most_memory = 0;
  std::string most_work_file, most_memory_file;
  uint64_t files = 0, failed = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".evtx") continue;
    app::MeasuredRows sink;
    std::variant<app::OpenSummary, app::OpenError> read = app::read_event_rows(entry.path().string(), sink);
    if (!std::holds_alternative<app::OpenSummary>(read)) continue;
    const app::OpenSummary& summary = std::get<app::OpenSummary>(read);
    const double budget = static_cast<double>(file_output_budget(summary.fileSize));
    const double work = static_cast<double>(summary.meters.work_used) / budget;
    const double memory = static_cast<double>(summary.meters.memory_peak) / budget;
    ++files;
    failed += summary.failedCount;
    if (work > most_work) most_work = work, most_work_file = entry.path().string();
    if (memory > most_memory) most_memory = memory, most_memory_file = entry.path().string();
  }
  std::printf("logs: %llu, failed records: %llu\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(failed));
  std::printf("most work:   %.4f x B  (%s)\n", most_work, most_work_file.c_str());
  std::printf("most memory: %.4f x B  (%s)\n", most_memory, most_memory_file.c_str());
  return 0;
}
