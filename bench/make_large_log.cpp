// Writes the benchmarks' large log (the sample chunks repeated behind a fresh file header) for
// benchmarks that run a whole program on it. Usage: make_large_log OUTPUT.evtx [MB] [SAMPLES_DIR]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/large_log.h"

using namespace quillmoor::internal;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s OUTPUT.evtx [MB] [SAMPLES_DIR]\n", argv[0]);
    return 2;
  }
  const unsigned long long mb = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 120;
  const std::filesystem::path samples = argc > 3 ? std::filesystem::path(argv[3]) : quillmoor::bench::default_samples_dir();
  return quillmoor::bench::write_large_log(samples, argv[1], uint64_t{mb} << 20) == 0 ? 1 : 0;
}
