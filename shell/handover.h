// What the program and its web-process extension agree on to hand a reply's bytes to the page
// through a sealed memory file: the message names, the token's form and the function the
// page's main frame takes a reply with.
#pragma once

#include <cstddef>

#include "shell/limits.h"

namespace quillmoor::shell {

// Every file handed over holds JSON text, one byte wide (see one_byte_wide_reply), then one NUL
// byte, so that the page's process parses it where it lies.
//
// Each message that carries a file names the document whose call it answers by that document's
// stamp (see shell/page_channel.h): the page's process takes it only while that document is the
// one its main frame shows, and drops it unread otherwise, so that what was on its way to a page
// that went costs the next page nothing.
//
// Program → page, while a long reply is still being written: one file holding the next of its
// rows as an array, "[row,…]", and the parameters "(ss)", the call's token and its document's
// stamp. Nothing is answered.
inline constexpr char kHandoverRowsMessage[] = "quillmoor-reply-rows";
// Program → page: one file holding the reply, whose "records" array is empty when its rows
// went ahead, and the parameters "(sst)": the call's token, its document's stamp and how many
// pieces of rows went ahead under it.
inline constexpr char kHandoverMessage[] = "quillmoor-reply";
// Page → program, the answer: the reply, with every piece of its rows, is held under the
// token, or it could not be (its rows are then dropped): a piece missing, or the main frame not
// showing the app's own page of that stamp. To make room, the page's process drops the oldest
// reply it holds (kMaxHeldReplies, kMaxHeldReplyBytes), whose take then fails.
inline constexpr char kHandoverHeld[] = "quillmoor-reply-held";
inline constexpr char kHandoverRefused[] = "quillmoor-reply-refused";
// Program → page, no file: the rows that went ahead under the token, parameters "(s)", will have
// no reply in a file (the call was answered otherwise); the page's process forgets them.
inline constexpr char kHandoverDroppedMessage[] = "quillmoor-reply-dropped";

// 128 bits from the kernel's random source, as lowercase hex.
inline constexpr size_t kHandoverTokenBytes = 16;
inline constexpr size_t kHandoverTokenChars = 2 * kHandoverTokenBytes;

// Smaller replies go to the page as strings: for them a file and a round trip to the page's
// process would cost more than the copy they save.
inline constexpr size_t kMappedReplyMinBytes = size_t{16} << 10;

// In the main frame only, while it shows the app's own page: __quillmoorTakeReply(token) gives
// the held reply once, as an array of the parsed reply and then each parsed piece of its rows
// that went ahead; null for any other token or a second take.
inline constexpr char kTakeReplyFunction[] = "__quillmoorTakeReply";

}  // namespace quillmoor::shell
