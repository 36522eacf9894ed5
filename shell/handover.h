// What the program and its web-process extension agree on to hand a reply's bytes to the page
// through a sealed memory file: the message names, the token's form and the function the
// page's main frame takes a reply with.
#pragma once

#include <cstddef>

#include "shell/limits.h"

namespace quillmoor::shell {

// Program → page: one file descriptor and the parameters "(s)", the call's token.
inline constexpr char kHandoverMessage[] = "quillmoor-reply";
// Page → program, the answer: the mapping is held under the token, or it could not be.
inline constexpr char kHandoverHeld[] = "quillmoor-reply-held";
inline constexpr char kHandoverRefused[] = "quillmoor-reply-refused";

// 128 bits from the kernel's random source, as lowercase hex.
inline constexpr size_t kHandoverTokenBytes = 16;
inline constexpr size_t kHandoverTokenChars = 2 * kHandoverTokenBytes;

// Smaller replies go to the page as strings: for them a file and a round trip to the page's
// process would cost more than the copy they save.
inline constexpr size_t kMappedReplyMinBytes = size_t{16} << 10;

// In the main frame only: __quillmoorTakeReply(token) gives the held reply's ArrayBuffer once,
// and null for any other token or a second take.
inline constexpr char kTakeReplyFunction[] = "__quillmoorTakeReply";

}  // namespace quillmoor::shell
