// Rows of a long reply handed on while the reply is still being written, so that whoever
// carries the reply can start on them before the open ends.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmoor::app {

// Rows are handed on in pieces of at least this many bytes of reply text, each measured from the
// end of the piece before it; a reply whose rows take less is handed on only whole.
inline constexpr size_t kEarlyRowsPieceBytes = size_t{4} << 20;

class EarlyRows {
 public:
  virtual ~EarlyRows() = default;
  // The next rows of the reply's "records" array, in order: whole rows joined by commas,
  // exactly as the reply's text holds them, without the comma before the first. The pieces
  // of one reply, joined by commas, are its array's text.
  virtual void rows(std::string_view rows_text) = 0;
  // Whether the reply is no longer wanted (the page that asked for it is gone): the open then
  // stops at its next record and fails. Asked from the thread that runs the open.
  virtual bool cancelled() const { return false; }
};

}  // namespace quillmoor::app
