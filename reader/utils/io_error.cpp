/*
 * Builds IoError values either from an errno code, taking its strerror text and mapping a few
 * codes to kinds, or as InvalidData with a caller's message, and formats them for display.
 */
#include "quillmoor/io_error.h"

#include <cerrno>
#include <cstring>

namespace quillmoor {

IoError IoError::from_errno(int code) {
  IoError e;
  e.os_code = code;
  e.message = std::strerror(code);
  switch (code) {
    // EACCES and EPERM share PermissionDenied; any code not listed becomes Other.
    case ENOENT: e.kind = IoErrorKind::NotFound; break;
    case EACCES:
    case EPERM: e.kind = IoErrorKind::PermissionDenied; break;
    case EINTR: e.kind = IoErrorKind::Interrupted; break;
    case EISDIR: e.kind = IoErrorKind::IsADirectory; break;
    default: e.kind = IoErrorKind::Other; break;
  }
  return e;
}

IoError IoError::invalid_data(std::string message) {
  IoError e;
  e.kind = IoErrorKind::InvalidData;
  e.message = std::move(message);
  return e;
}

std::string IoError::describe() const {
  // An os_code of 0 shows the message alone; code 13 would append " (os error 13)".
  if (os_code == 0) return message;
  return message + " (os error " + std::to_string(os_code) + ")";
}

}  // namespace quillmoor
