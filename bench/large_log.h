// What both benchmark programs share: the large log they time, built from the whole chunks of
// every sample log behind a fresh file header, the default samples folder, and the line that
// says which build is measured.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quillmoor/platform_file.h"
#include "reader/limits.h"
#include "reader/utils/address_sanitizer.h"

namespace quillmoor::bench {

using namespace internal;

// The build's samples folder (the cache variable QUILLMOOR_SAMPLES_DIR): this header's own path
// says nothing of where the logs are once the compiler was handed it relative to the build.
inline std::filesystem::path default_samples_dir() { return QUILLMOOR_SAMPLES_DIR; }

// Says which build is measured; figures of a debug or sanitizer build are not representative.
inline void print_build_type() {
#if defined(QUILLMOOR_ADDRESS_SANITIZER)
  std::printf("build: WARNING sanitised (AddressSanitizer): figures are not representative\n");
#elif !defined(__OPTIMIZE__)
  std::printf("build: WARNING unoptimised: figures are not representative\n");
#elif !defined(NDEBUG)
  std::printf("build: WARNING optimised with assertions on\n");
#else
  std::printf("build: optimised (release)\n");
#endif
}

// The whole chunks with a valid magic of every .evtx below dir, files in sorted order.
inline std::vector<std::vector<uint8_t>> sample_chunks(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".evtx") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::vector<uint8_t>> chunks;
  for (const std::filesystem::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> chunk(kChunkSize);
    in.seekg(static_cast<std::streamoff>(kFileHeaderSize));
    while (in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(kChunkSize))) {
      if (std::memcmp(chunk.data(), kChunkMagic, sizeof kChunkMagic) == 0) chunks.push_back(chunk);
    }
  }
  return chunks;
}

inline void put_le(std::vector<uint8_t>& out, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes a log of at least target_bytes to path: the sample chunks, repeated as needed, behind
// a file header with a right checksum. Returns the chunk count (0: no chunk found).
inline uint64_t write_large_log(const std::filesystem::path& samples, const std::filesystem::path& path,
                                uint64_t target_bytes) {
  const std::vector<std::vector<uint8_t>> chunks = sample_chunks(samples);
  if (chunks.empty()) {
    std::fprintf(stderr, "no chunks found under %s\n", samples.c_str());
    return 0;
  }
  const uint64_t count = std::max<uint64_t>(1, (target_bytes + kChunkSize - 1) / kChunkSize);
  std::vector<uint8_t> header(kFileHeaderSize, 0);
  std::memcpy(header.data(), kFileMagic, sizeof kFileMagic);
  put_le(header, 16, count - 1, 8);                      // last chunk number
  put_le(header, 24, 1, 8);                              // next record identifier
  put_le(header, 32, 128, 4);                            // header size
  put_le(header, 36, 2, 2);                              // minor version
  put_le(header, 38, 3, 2);                              // major version
  put_le(header, 40, kFileHeaderSize, 2);                // header block size
  put_le(header, 42, count & 0xFFFF, 2);                 // chunk count (the reader computes its own)
  put_le(header, 124, crc32_update(0, header.data(), 120), 4);

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  for (uint64_t i = 0; i < count; ++i) {
    const std::vector<uint8_t>& chunk = chunks[i % chunks.size()];
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
  }
  std::printf("built %s: %llu chunks from %zu distinct sample chunks\n", path.c_str(),
              static_cast<unsigned long long>(count), chunks.size());
  return out ? count : 0;
}

}  // namespace quillmoor::bench
