// The error of a cursor read that did not fit: the cursor only says that it failed.
#pragma once

#include <cstdint>
#include <string>

#include "quillmoor/evtx_error.h"
#include "reader/limits.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {

// ShortRead {position, needed, available (0 beyond the end), field} of a cursor whose read
// did not fit; or, when the read failed because the work allowance is spent, that refusal.
inline EvtxError short_read(const ByteCursor& cursor, uint64_t needed, const char* field) {
  if (cursor.spent()) return EvtxError::record_model(std::string(kMsgWorkSpent));
  return EvtxError::short_read(cursor.position, needed, cursor.available(), field);
}

}  // namespace quillmoor::internal
