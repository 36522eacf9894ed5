// Opens the hostile logs that once escaped the open's meters, each at full size, with the
// quillmoor-open driver as a child process, and holds what the whole process cost against the
// file's budget B = 16 x S + 64 MiB (S the file's size):
//   reply bytes <= B,  peak RSS <= 1.2 x B + 64 MiB,
//   user + system CPU <= 0.5 s + 2 x (the reference log's CPU per byte) x B.
// The reference is a real log: the 100 MB log the open bench times (built from the samples
// when it is missing), opened three times by the same driver in the same run (the median).
//
//   hostile_cost [--open PATH] [--reference FILE.evtx | SAMPLES_DIR] [--only NAME]
//
// Each child runs under an address-space limit of 4 GiB (or 4 x its memory bound, when more)
// and a CPU limit of 60 s (or 30 x its bound, when more), so that a log the reader cannot bound ends as a failure
// instead of taking the machine. Exit status: 0 when every log is within all three bounds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/large_log.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/hostile_logs.h"

namespace {

namespace fs = std::filesystem;
namespace t = quillmoor::testing;

constexpr uint64_t kMiB = 1024 * 1024;

// What one child cost, from its reply and wait4's usage.
struct Run {
  bool started = false;
  int status = 0;          // as waitpid gives it
  uint64_t reply_bytes = 0;  // standard output, the closing newline left out
  uint64_t peak_rss = 0;     // bytes
  double cpu_seconds = 0;    // user + system
};

std::string how_it_ended(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Runs `driver FILE` with its standard output counted and its standard error dropped.
Run run_open(const std::string& driver, const std::string& file, uint64_t address_limit, double cpu_limit) {
  Run run;
  int out[2];
  if (pipe(out) != 0) return run;
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    const rlimit as{address_limit, address_limit};
    setrlimit(RLIMIT_AS, &as);
    const rlim_t seconds = static_cast<rlim_t>(cpu_limit) + 1;
    const rlimit cpu{seconds, seconds};
    setrlimit(RLIMIT_CPU, &cpu);
    execl(driver.c_str(), driver.c_str(), file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  run.started = true;
  std::vector<char> buffer(1 << 16);
  bool last_newline = false;
  for (;;) {
    const ssize_t n = read(out[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.reply_bytes += static_cast<uint64_t>(n);
    last_newline = buffer[static_cast<size_t>(n) - 1] == '\n';
  }
  close(out[0]);
  if (last_newline) --run.reply_bytes;
  rusage usage{};
  while (wait4(pid, &run.status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.peak_rss = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

struct Pattern {
  std::string name;
  std::function<std::vector<std::vector<uint8_t>>()> chunks;
};

std::vector<Pattern> patterns() {
  return {
      {"nested_shared_instances D=20", [] { return t::nested_shared_instances_chunks(20); }},
      {"nested_shared_instances D=22", [] { return t::nested_shared_instances_chunks(22); }},
      {"nested_shared_instances D=28", [] { return t::nested_shared_instances_chunks(28); }},
      {"fanned_shared_instances F=12", [] { return t::fanned_shared_instances_chunks(12, 8); }},
      {"shared_value_block 256 chunks", [] { return t::shared_value_block_chunks(256); }},
      {"string_cache_heads 1024 chunks", [] { return t::string_cache_heads_chunks(1024); }},
  };
}

std::string write_log(const fs::path& dir, const Pattern& pattern) {
  t::FileBuilder file;
  for (const auto& chunk : pattern.chunks()) file.add_chunk(chunk);
  const std::vector<uint8_t> bytes = file.build();
  std::string name = pattern.name;
  for (char& c : name) c = (c == ' ' || c == '=') ? '_' : c;
  const fs::path path = dir / (name + ".evtx");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? path.string() : std::string();
}

double mib(uint64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(kMiB); }

fs::path self_dir() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  std::string driver = (self_dir() / "quillmoor-open").string();
  fs::path reference = QUILLMOOR_SAMPLES_DIR;
  std::string only;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--open" && k + 1 < argc) {
      driver = argv[++k];
    } else if (arg == "--reference" && k + 1 < argc) {
      reference = argv[++k];
    } else if (arg == "--only" && k + 1 < argc) {
      only = argv[++k];
    } else {
      std::fprintf(stderr, "usage: hostile_cost [--open PATH] [--reference FILE.evtx | SAMPLES_DIR] [--only NAME]\n");
      return 2;
    }
  }
  quillmoor::bench::print_build_type();
  if (access(driver.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "no driver at %s (build quillmoor-open, or pass --open)\n", driver.c_str());
    return 2;
  }
  if (fs::is_directory(reference)) {
    const fs::path log = fs::temp_directory_path() / "quillmoor-bench-open.evtx";
    if (!fs::is_regular_file(log) && quillmoor::bench::write_large_log(reference, log, 100 * kMiB) == 0) return 2;
    reference = log;
  }

  const uint64_t reference_size = fs::file_size(reference);
  // Three opens of the reference, the median taken: one open's CPU varies with the machine's load.
  std::vector<Run> reference_runs;
  for (int i = 0; i < 3; ++i) {
    reference_runs.push_back(run_open(driver, reference.string(), uint64_t{64} << 30, 600));
    const Run& run = reference_runs.back();
    if (!run.started || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
      std::fprintf(stderr, "the reference log did not open: %s\n", how_it_ended(run.status).c_str());
      return 2;
    }
  }
  std::sort(reference_runs.begin(), reference_runs.end(),
            [](const Run& a, const Run& b) { return a.cpu_seconds < b.cpu_seconds; });
  const Run& real = reference_runs[1];
  const double cpu_per_byte = real.cpu_seconds / static_cast<double>(reference_size);
  std::printf("reference %s: %.1f MiB, %.2f s CPU (median of 3; %.3f s per 100 MiB), peak %.0f MiB, reply %.0f MiB\n",
              reference.c_str(), mib(reference_size), real.cpu_seconds, cpu_per_byte * 100 * kMiB,
              mib(real.peak_rss), mib(real.reply_bytes));

  const fs::path dir = fs::path(t::make_temp_dir());
  std::printf("%-32s %9s %9s %12s %19s %17s %s\n", "log", "size MiB", "B MiB", "reply/B", "peak MiB (bound)",
              "CPU s (bound)", "result");
  bool all_within = true;
  for (const Pattern& pattern : patterns()) {
    if (!only.empty() && pattern.name.find(only) == std::string::npos) continue;
    const std::string path = write_log(dir, pattern);
    if (path.empty()) {
      std::fprintf(stderr, "could not write %s\n", pattern.name.c_str());
      return 2;
    }
    const uint64_t size = fs::file_size(path);
    const uint64_t budget = 16 * size + 64 * kMiB;
    const uint64_t memory_bound = budget + budget / 5 + 64 * kMiB;
    const double cpu_bound = 0.5 + 2 * cpu_per_byte * static_cast<double>(budget);
    const Run run = run_open(driver, path, std::max(uint64_t{4} << 30, 4 * memory_bound), std::max(60.0, 30 * cpu_bound));
    const bool ended = run.started && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    const bool within = ended && run.reply_bytes <= budget && run.peak_rss <= memory_bound && run.cpu_seconds <= cpu_bound;
    all_within = all_within && within;
    std::printf("%-32s %9.2f %9.1f %12.4f %8.0f (%8.0f) %7.2f (%7.2f) %s%s\n", pattern.name.c_str(), mib(size),
                mib(budget), static_cast<double>(run.reply_bytes) / static_cast<double>(budget), mib(run.peak_rss),
                mib(memory_bound), run.cpu_seconds, cpu_bound, within ? "pass" : "FAIL",
                ended ? "" : (" (" + how_it_ended(run.status) + ")").c_str());
    std::fflush(stdout);
    fs::remove(path);
  }
  return all_within ? 0 : 1;
}
