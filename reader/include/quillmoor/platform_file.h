// The thin platform layer over POSIX: files (canonical path, read-only open, exact reads,
// reads to end of file with a limit, absolute seeks and seek to end, sizes), the standard
// streams, memory hints, OS random and CRC-32. Errors keep errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillmoor/io_error.h"

namespace quillmoor {

class PlatformFile {
 public:
  PlatformFile() = default;
  ~PlatformFile();
  PlatformFile(PlatformFile&& other) noexcept;
  PlatformFile& operator=(PlatformFile&& other) noexcept;
  PlatformFile(const PlatformFile&) = delete;
  PlatformFile& operator=(const PlatformFile&) = delete;

  // Absolute path with links resolved.
  static std::variant<std::string, IoError> canonical_path(const std::string& path);
  // Opens only a regular file, without blocking on a FIFO or device: a directory is EISDIR,
  // anything else not regular an InvalidData error "not a regular file but a FIFO" (and the like).
  static std::variant<PlatformFile, IoError> open_read_only(const std::string& path);

  bool is_open() const { return fd_ >= 0; }
  void close();

  // Exactly n bytes, or an error (UnexpectedEof when the file ends first).
  std::optional<IoError> read_exact(void* buffer, size_t n);
  // Up to limit bytes until end of file; interrupted reads are retried.
  std::optional<IoError> read_up_to(void* buffer, size_t limit, size_t& bytes_read);
  std::optional<IoError> seek(uint64_t absolute_offset);
  std::optional<IoError> position(uint64_t& out) const;
  std::optional<IoError> seek_end(uint64_t& end_position);

 private:
  explicit PlatformFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The size of the file at path, without opening it; a path that names neither a regular file
// nor a directory gives open_read_only's error.
std::variant<uint64_t, IoError> file_size_at(const std::string& path);

enum class StandardStream : uint8_t { Output, Error };
// Writes all of text, retrying interrupted and partial writes; false when the stream fails.
bool write_all(StandardStream stream, std::string_view text);

// Asks for transparent huge pages over the whole 2 MiB pages inside [data, data + size).
// Only a hint: where the system declines, nothing changes.
void advise_huge_pages(void* data, size_t size);

// Keeps up to `bytes` of freed memory at the top of the heap with the process instead of
// handing it back to the system whenever the top passes the allocator's small trim mark. A
// loop that allocates and frees a few hundred KiB per turn then reuses the same pages rather
// than having fresh ones faulted in and zeroed every turn. Only a hint where unsupported.
void keep_freed_heap_top(size_t bytes);

// Process-random 64-bit values for hash keys.
uint64_t os_random_u64();
// CRC-32 (ISO-HDLC), continuing from crc (start with 0).
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n);

}  // namespace quillmoor
