#include "quillmoor/platform_file.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace quillmoor {

PlatformFile::~PlatformFile() { close(); }

PlatformFile::PlatformFile(PlatformFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PlatformFile& PlatformFile::operator=(PlatformFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::variant<std::string, IoError> PlatformFile::canonical_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return IoError::from_errno(errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

namespace {

// Only regular files are logs: a FIFO, socket or device would block a read (or the open itself)
// for as long as its other end pleases. Directories keep their own error, EISDIR.
std::optional<IoError> not_a_regular_file(mode_t mode) {
  if (S_ISREG(mode) || S_ISDIR(mode)) return std::nullopt;
  const char* what = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "a special file";
  return IoError::invalid_data(std::string("not a regular file but ") + what);
}

}  // namespace

std::variant<PlatformFile, IoError> PlatformFile::open_read_only(const std::string& path) {
  int fd;
  // Non-blocking, so that opening a FIFO returns at once (to be refused below); no terminal
  // becomes the process's controlling one.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IoError::from_errno(errno);
  PlatformFile file(fd);
  // POSIX opens a directory for reading; a log viewer has nothing to read there, so refuse
  // it here, as the open itself would on Windows.
  struct stat st;
  if (::fstat(fd, &st) != 0) return IoError::from_errno(errno);
  if (S_ISDIR(st.st_mode)) return IoError::from_errno(EISDIR);
  if (std::optional<IoError> refusal = not_a_regular_file(st.st_mode)) return *refusal;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return IoError::from_errno(errno);
  return file;
}

void PlatformFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);  // nothing useful to do on failure of a read-only descriptor
    fd_ = -1;
  }
}

std::optional<IoError> PlatformFile::read_exact(void* buffer, size_t n) {
  size_t got = 0;
  if (auto error = read_up_to(buffer, n, got)) return error;
  if (got < n) {
    IoError error;
    error.kind = IoErrorKind::UnexpectedEof;
    error.message = "failed to fill whole buffer";
    return error;
  }
  return std::nullopt;
}

std::optional<IoError> PlatformFile::read_up_to(void* buffer, size_t limit, size_t& bytes_read) {
  auto* out = static_cast<uint8_t*>(buffer);
  bytes_read = 0;
  while (bytes_read < limit) {
    size_t want = limit - bytes_read;
    if (want > SSIZE_MAX) want = SSIZE_MAX;
    ssize_t n = ::read(fd_, out + bytes_read, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (n == 0) break;
    bytes_read += static_cast<size_t>(n);
  }
  return std::nullopt;
}

std::optional<IoError> PlatformFile::seek(uint64_t absolute_offset) {
  if (absolute_offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return IoError::from_errno(EINVAL);
  }
  if (::lseek(fd_, static_cast<off_t>(absolute_offset), SEEK_SET) < 0) return IoError::from_errno(errno);
  return std::nullopt;
}

std::optional<IoError> PlatformFile::position(uint64_t& out) const {
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return IoError::from_errno(errno);
  out = static_cast<uint64_t>(at);
  return std::nullopt;
}

std::optional<IoError> PlatformFile::seek_end(uint64_t& end_position) {
  off_t at = ::lseek(fd_, 0, SEEK_END);
  if (at < 0) return IoError::from_errno(errno);
  end_position = static_cast<uint64_t>(at);
  return std::nullopt;
}

namespace {

uint64_t splitmix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One draw from the kernel per process; every later value is a distinct point of a keyed
// sequence, so each chunk's maps cost no system call.
uint64_t process_random_base() {
  uint64_t value = 0;
  ssize_t n;
  do {
    n = ::getrandom(&value, sizeof value, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof value)) {
    // No entropy source: time and address still differ between runs, which is all seeds need.
    auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    value = splitmix64(now ^ reinterpret_cast<uintptr_t>(&value));
  }
  return value;
}

}  // namespace

uint64_t os_random_u64() {
  static const uint64_t base = process_random_base();
  static std::atomic<uint64_t> counter{0};
  uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  return splitmix64(base + n * 0x9e3779b97f4a7c15ULL);
}

std::variant<uint64_t, IoError> file_size_at(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return IoError::from_errno(errno);
  if (std::optional<IoError> refusal = not_a_regular_file(info.st_mode)) return *refusal;
  return static_cast<uint64_t>(info.st_size);
}

bool write_all(StandardStream stream, std::string_view text) {
  const int fd = stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void advise_huge_pages(void* data, size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (size < 2 * kHugePage) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void keep_freed_heap_top(size_t bytes) {
#if defined(__GLIBC__)
  // The top pad, unlike the trim threshold, leaves glibc's sliding mmap threshold in place.
  (void)::mallopt(M_TOP_PAD, static_cast<int>(std::min<size_t>(bytes, INT_MAX)));
#else
  (void)bytes;
#endif
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n) {
  return static_cast<uint32_t>(::crc32_z(crc, data, n));
}

}  // namespace quillmoor
