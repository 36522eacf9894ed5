// Times the whole open_evtx command (decode, rows, indented JSON, reply text) on one large
// log and reports throughput and peak memory against the size of the reply; then its stages,
// run cumulatively over the same log: decode (records read, binary XML decoded), render (JSON
// text), document (parsed into the record's document), rows (event rows built) and reply
// (the command's reply text, written as the records come).
//
//   bench_open_evtx [FILE.evtx | SAMPLES_DIR] [--mb N] [--runs N]
//
// Given a folder (default: the build's samples folder, QUILLMOOR_SAMPLES_DIR), it first writes a log
// of at least N MB (default 100) to /tmp by concatenating the complete chunks of every .evtx
// file below that folder, repeated as needed, behind a fresh file header.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bench/large_log.h"
#include "bench/stage_walk.h"
#include "json/text.h"
#include "quillmoor/record_stream.h"
#include "src/app/command.h"
#include "src/app/event_row.h"
#include "src/app/reply_writer.h"

using namespace quillmoor::internal;

namespace {

namespace fs = std::filesystem;
using quillmoor::app::CallResolver;

class KeepReply final : public CallResolver {
 public:
  KeepReply(std::string& reply, std::string& rejection) : reply_(reply), rejection_(rejection) {}
  void resolve(std::string text) override { reply_ = std::move(text); }
  void reject(std::string value) override { rejection_ = std::move(value); }

 private:
  std::string& reply_;
  std::string& rejection_;
};

uint64_t reply_number(const std::string& reply, const char* key) {
  const size_t at = reply.find(key);
  return at == std::string::npos ? 0 : std::strtoull(reply.c_str() + at + std::strlen(key), nullptr, 10);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// Records decoded into their documents through the public stream, and with `rows` each made
// into an event row as open_evtx makes it (one row reused, without its xml).
bool walk_documents(const std::string& path, bool rows, uint64_t& records) {
  auto opened = quillmoor::open_evtx_parser(path);
  if (!opened.ok()) return false;
  quillmoor::RecordStream stream(opened->cursor);
  quillmoor::app::EventRow row;
  records = 0;
  while (auto record = stream.next_rendered_record()) {
    if (!record->ok()) continue;
    if (rows) quillmoor::app::fill_event_row(record->record(), row, /*with_xml=*/false);
    ++records;
  }
  return true;
}

// The per-stage table; every run of a stage covers the whole log.
bool measure_stages(const std::string& path, double file_mb, int runs) {
  using quillmoor::bench::EarlyStage;
  quillmoor::bench::StageTable table{file_mb};
  table.header();
  for (const EarlyStage stage : {EarlyStage::Decode, EarlyStage::Render}) {
    quillmoor::bench::StageCounts counts;
    const double seconds = quillmoor::bench::best_seconds(runs, [&] {
      counts = {};
      return quillmoor::bench::walk_early_stages(path, {}, stage, counts);
    });
    if (seconds < 0) return false;
    table.row(stage == EarlyStage::Decode ? "decode" : "render", seconds, counts.records);
  }
  for (const bool rows : {false, true}) {
    uint64_t records = 0;
    const double seconds = quillmoor::bench::best_seconds(runs, [&] { return walk_documents(path, rows, records); });
    if (seconds < 0) return false;
    table.row(rows ? "rows" : "document", seconds, records);
  }
  uint64_t records = 0;
  const double seconds = quillmoor::bench::best_seconds(runs, [&] {
    std::variant<std::string, quillmoor::app::OpenError> reply = quillmoor::app::open_evtx_reply(path);
    if (!std::holds_alternative<std::string>(reply)) return false;
    records = reply_number(std::get<std::string>(reply), "\"totalCount\":");
    return true;
  });
  if (seconds < 0) return false;
  table.row("reply", seconds, records);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path input = quillmoor::bench::default_samples_dir();
  uint64_t target_mb = 100;
  int runs = 3;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--mb" && k + 1 < argc) {
      target_mb = std::strtoull(argv[++k], nullptr, 10);
    } else if (arg == "--runs" && k + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++k]));
    } else {
      input = arg;
    }
  }

  quillmoor::bench::print_build_type();
  fs::path log = input;
  if (fs::is_directory(input)) {
    log = fs::temp_directory_path() / "quillmoor-bench-open.evtx";
    if (quillmoor::bench::write_large_log(input, log, target_mb << 20) == 0) return 1;
  }
  if (!fs::is_regular_file(log)) {
    std::fprintf(stderr, "no log at %s\n", log.c_str());
    return 1;
  }
  const double file_mb = static_cast<double>(fs::file_size(log)) / (1024.0 * 1024.0);
  const double rss_before = peak_rss_mb();

  double best_seconds = 1e300;
  double best_cpu = 1e300;
  double first_run_peak = 0;
  long first_run_faults = 0;
  double first_run_cpu = 0;
  uint64_t records = 0;
  size_t reply_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    std::string reply, rejection;
    const std::string args_text = "{\"path\":" + quillmoor::json::json_string_text(log.string()) + "}";
    auto args = quillmoor::json::Document::parse(args_text);
    if (!args.ok()) {
      std::fprintf(stderr, "bad path: %s\n", quillmoor::json::parse_failure_message(args.error()).c_str());
      return 1;
    }
    quillmoor::app::CommandCall call{"open_evtx", std::move(args).value(),
                                     std::make_unique<KeepReply>(reply, rejection)};

    const double cpu_start = cpu_seconds();
    const long faults_start = minor_faults();
    const auto start = std::chrono::steady_clock::now();
    const bool handled = quillmoor::app::dispatch_command(std::move(call));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best_cpu = std::min(best_cpu, cpu_seconds() - cpu_start);
    if (!handled || !rejection.empty()) {
      std::fprintf(stderr, "open_evtx failed: %s\n", rejection.c_str());
      return 1;
    }
    best_seconds = std::min(best_seconds, seconds);
    records = reply_number(reply, "\"totalCount\":");
    reply_bytes = reply.size();
    // Later runs inherit the allocator's free lists, so memory is judged on the first one.
    if (run == 0) {
      first_run_peak = peak_rss_mb();
      first_run_faults = minor_faults() - faults_start;
      first_run_cpu = cpu_seconds() - cpu_start;
    }
  }

  const double reply_mb = static_cast<double>(reply_bytes) / (1024.0 * 1024.0);
  const double peak = peak_rss_mb();
  const double first_peak = first_run_peak;
  std::printf("file:         %.1f MB, %llu records\n", file_mb, static_cast<unsigned long long>(records));
  std::printf("best of %d:    %.3f s wall, %.3f s CPU (user + system)\n", runs, best_seconds, best_cpu);
  std::printf("throughput:   %.1f MB/s, %.0f records/s (wall)\n", file_mb / best_seconds,
              static_cast<double>(records) / best_seconds);
  std::printf("              %.1f MB/s, %.0f records/s (CPU)\n", file_mb / best_cpu,
              static_cast<double>(records) / best_cpu);
  std::printf("first run:    %.3f s CPU, %.1f MB/s\n", first_run_cpu, file_mb / first_run_cpu);
  std::printf("reply:        %.1f MB\n", reply_mb);
  // Where page faults are expensive (some virtual machines) they dominate the first run;
  // GLIBC_TUNABLES=glibc.malloc.hugetlb=1 lets the heap use transparent huge pages.
  std::printf("page faults:  %ld in the first run\n", first_run_faults);
  std::printf("peak RSS:     %.1f MB after the first run (%.1f MB before it), %.2f x the reply\n", first_peak,
              rss_before, reply_mb > 0 ? first_peak / reply_mb : 0.0);
  std::printf("              %.1f MB after all runs, %.2f x the reply\n", peak, reply_mb > 0 ? peak / reply_mb : 0.0);
  // After the whole command, so that its memory figures are its own.
  if (!measure_stages(log.string(), file_mb, runs)) {
    std::fprintf(stderr, "a stage failed\n");
    return 1;
  }
  return 0;
}
