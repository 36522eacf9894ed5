// The I/O error kept inside reader errors: the kind, the OS error code and its message.
#pragma once

#include <cstdint>
#include <string>

namespace quillmoor {

enum class IoErrorKind : uint8_t {
  NotFound,
  PermissionDenied,
  InvalidData,
  UnexpectedEof,
  Interrupted,
  IsADirectory,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_code = 0;      // errno value; 0 when the error did not come from the OS
  std::string message;  // the OS message (strerror) or the reader's own text

  static IoError from_errno(int code);
  static IoError invalid_data(std::string message);
  // "message (os error N)" for OS errors, the message alone otherwise.
  std::string describe() const;
};

}  // namespace quillmoor
