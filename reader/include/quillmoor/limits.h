// The limits of the reader that its public face and the application read: the sizes of the
// file header and of a chunk, and the output one open may render.
#pragma once

#include <cstdint>

namespace quillmoor {

inline constexpr uint64_t kFileHeaderSize = 4096;
inline constexpr uint64_t kChunkSize = 65536;

// The output of one open, across all its chunks: 16 bytes per byte of the file plus 64 MiB.
// The reply of a real log is about 0.7 × its file, 2.7 × at most among the sample logs, so no
// real log comes near it, while a small hostile log cannot ask for gigabytes. The reply,
// indentation included, is held to the same figure.
inline constexpr uint64_t kFileOutputPerFileByte = 16;
inline constexpr uint64_t kFileOutputBase = 64ULL * 1024 * 1024;
constexpr uint64_t file_output_budget(uint64_t file_size) {
  constexpr uint64_t kMax = UINT64_MAX;
  if (file_size > (kMax - kFileOutputBase) / kFileOutputPerFileByte) return kMax;
  return file_size * kFileOutputPerFileByte + kFileOutputBase;
}

}  // namespace quillmoor
