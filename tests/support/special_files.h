// Paths that are not regular files, for the tests of opens that must refuse them without
// blocking: a FIFO nobody writes to, a bound Unix socket, a character device.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/evtx_builder.h"

namespace quillmoor::testing {

// A FIFO in a fresh temporary folder; empty when it cannot be made.
inline std::string make_fifo() {
  const std::string path = make_temp_dir() + "/log.evtx";
  return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
}

// A Unix socket bound at a path in a fresh temporary folder while this lives.
class BoundSocket {
 public:
  BoundSocket() : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = make_temp_dir() + "/log.evtx";
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) path_ = path;
  }
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  // Empty when the socket could not be bound.
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// A character device every system has.
inline constexpr const char* kCharacterDevice = "/dev/null";

}  // namespace quillmoor::testing
