// What the program and its web-process extension agree on for the page's calls: the page's
// calls cross only through the extension, which counts them in the page's process and stamps
// each with the page that made it, and the program serves only the stamp of the page it saw
// come last. No WebKit here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/limits.h"

namespace quillmoor::shell {

// The script world, of the program's own, where the calls' message handler lives: no script of
// any page runs in it, so only the extension can post to the handler.
inline constexpr char kCallWorldName[] = "quillmoor-calls";

// In the main frame only, while it shows the app's own page: __quillmoorInvoke({cmd, args} or
// {cmd, bytes64}) posts the call and gives a Promise of the answer: the reply's JSON text, or
// {mapped: token}; or an Error whose message is the rejection's JSON text.
inline constexpr char kInvokeFunction[] = "__quillmoorInvoke";

// Page → program, at each new document of the main frame, before any of its calls: "(s)", the
// stamp of that document's calls (empty for a document that is not the app's page).
inline constexpr char kPageStampMessage[] = "quillmoor-page-stamp";

// Page → program, each call let in: "(ssb(bbtay)(bbtay)(bbtay))", the stamp of the calling
// document, the calling frame's address, whether the call was an object, then its cmd, args and
// bytes64 strings, each as (present, well-formed, UTF-8 length measured, its UTF-8 bytes). The
// bytes are left out of a string past its limit or holding a lone surrogate.
inline constexpr char kPageCallMessage[] = "quillmoor-page-call";
inline constexpr char kPageCallParameters[] = "(ssb(bbtay)(bbtay)(bbtay))";
// The refusal of a call whose strings could not be measured or read as the page gave them.
inline constexpr std::string_view kUnreadableCall = "invalid call: the call's text could not be read";
// Its reply, "(uay)": a kind and its text, one byte wide.
inline constexpr char kPageCallReplyParameters[] = "(uay)";
enum class CallReplyKind : uint32_t {
  kText = 0,    // the reply's JSON text
  kMapped = 1,  // the token of a reply held in the page's process
  kError = 2,   // the rejection's JSON text
};

// A stamp is 128 bits from the kernel's random source, as lowercase hex.
inline constexpr size_t kPageStampBytes = 16;
inline constexpr size_t kPageStampChars = 2 * kPageStampBytes;

// `bytes` bytes from the kernel's random source as lowercase hex, for stamps and hand-over
// tokens; none when it has nothing to give.
std::optional<std::string> random_hex(size_t bytes);

// Whether a call stamped `given` is of the page whose stamp came last (`current`): every byte of
// both compared, in the same time whatever the first difference. No call is when no stamp came.
bool stamp_is_current(std::string_view current, std::string_view given);

// The calls of one page on their way to the program and the bytes they carry, bounded by
// kMaxCallsInFlight and kMaxCallBytesInFlight. A call is let in before it crosses and let go when
// its answer comes (or it never can).
class CallsInFlight {
 public:
  // Takes room for a call carrying `bytes`; the refusal text when there is none.
  std::optional<std::string> admit(size_t bytes);
  // The call that took `bytes` is answered.
  void release(size_t bytes);

  size_t calls() const { return calls_; }
  size_t bytes() const { return bytes_; }

 private:
  size_t calls_ = 0;
  size_t bytes_ = 0;
};

// The bytes counted for a call whose strings have `units` UTF-16 code units together.
size_t call_bytes_of_units(size_t units);

}  // namespace quillmoor::shell
