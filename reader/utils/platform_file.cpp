// Placeholder until this layer is built.
#include "reader/utils/platform_file.h"
#include <cstdlib>
namespace quillmoor {
PlatformFile::~PlatformFile() {}
PlatformFile::PlatformFile(PlatformFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
PlatformFile& PlatformFile::operator=(PlatformFile&& o) noexcept { fd_ = o.fd_; o.fd_ = -1; return *this; }
std::variant<std::string, IoError> PlatformFile::canonical_path(const std::string&) { return IoError{}; }
std::variant<PlatformFile, IoError> PlatformFile::open_read_only(const std::string&) { return IoError{}; }
void PlatformFile::close() {}
std::optional<IoError> PlatformFile::read_exact(void*, size_t) { return IoError{}; }
std::optional<IoError> PlatformFile::read_up_to(void*, size_t, size_t&) { return IoError{}; }
std::optional<IoError> PlatformFile::seek(uint64_t) { return IoError{}; }
std::optional<IoError> PlatformFile::position(uint64_t&) const { return IoError{}; }
std::optional<IoError> PlatformFile::seek_end(uint64_t&) { return IoError{}; }
uint64_t os_random_u64() { return 0x9e3779b97f4a7c15ULL; }
uint32_t crc32_update(uint32_t, const uint8_t*, size_t) { return 0; }
}
