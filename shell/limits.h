// What a page may make the shell hold or do, in one place. None of these figures is reached by a
// real page; they keep a hostile one from exhausting the program's memory, stack or time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::shell {

// The largest argument text or byte payload a call may carry. Larger calls are rejected before
// anything parses them.
inline constexpr size_t kMaxCallPayloadBytes = size_t{64} << 20;

// The values (member names included) and nesting of a call's JSON arguments, counted before a
// tree of them is built: the tree takes 16 bytes a value, eight times the text of a value as
// short as "0,", and parsing it holds the main loop. No command reads more than an image's
// pixels or a path's parts: the limit takes an image of 512 × 512 pixels (1,048,576 values) or
// a path of two million parts with room to spare, and nothing reads deeper than four levels.
inline constexpr size_t kMaxArgumentValues = size_t{2} << 20;
inline constexpr size_t kMaxArgumentDepth = 64;

// Resources (images, menus, menu items) alive at once, whether or not their ids are still open,
// and the bytes they hold (pixels, texts, places in menus).
inline constexpr size_t kMaxLiveResources = 10'000;
inline constexpr size_t kMaxLiveResourceBytes = size_t{256} << 20;

// Shown menus (menu bars and pop-ups together): entries GTK builds for them, and how deep
// submenus nest in one of them.
inline constexpr size_t kMaxShownMenuEntries = 5'000;
inline constexpr size_t kMaxMenuDepth = 32;

// Event listeners registered by all pages together.
inline constexpr size_t kMaxEventListeners = 10'000;

// Event deliveries handed to the pages and not yet run by them, and the bytes of their scripts.
// A listener that emits again would otherwise queue work faster than its page runs it.
inline constexpr size_t kMaxDeliveriesInFlight = 1'000;
inline constexpr size_t kMaxDeliveryBytesInFlight = size_t{256} << 20;
// What one turn of the main loop does for event deliveries: payload bytes written to the files
// that carry them to the pages (a larger payload goes on in later turns), and deliveries sent.
// Writing a file costs some milliseconds a MiB: a step keeps the loop well under 100 ms.
inline constexpr size_t kMaxDeliveryStepEvents = 64;
inline constexpr size_t kMaxDeliveryStepBytes = size_t{4} << 20;

// Texts handed to GTK to show: titles, menu labels, filter names and file name patterns,
// accelerators. X carries a title as a window property in one request, which GDK cannot
// split: past its request size the program ends.
inline constexpr size_t kMaxShownTextBytes = 4'096;
// The text of a message box.
inline constexpr size_t kMaxDialogMessageBytes = size_t{64} << 10;
// A path the page hands to a dialog, and a program name looked up on PATH (PATH_MAX, NAME_MAX).
inline constexpr size_t kMaxPathBytes = 4'096;
inline constexpr size_t kMaxFileNameBytes = 255;

// Dialogs open at once (GTK stacks them modal over the window), the filters of one file
// dialog and the extensions of one filter (GTK adds each in time that grows with those before).
inline constexpr size_t kMaxOpenDialogs = 4;
inline constexpr size_t kMaxDialogFilters = 100;
inline constexpr size_t kMaxFilterExtensions = 100;

// Pop-up menus shown over one window: a new one takes the place of the one still shown.
inline constexpr size_t kMaxPopupsPerWindow = 1;
// A place in a window given by the page, in pixels either way from its origin; X coordinates are
// 16-bit.
inline constexpr double kMaxPixelCoordinate = 32'767;
// The side of an image shown as a menu icon (scaled to 16 × 16 for every place it is shown).
inline constexpr size_t kMaxMenuIconSide = 256;

// The refusal text of a quantity the page gave past its limit, "N UNIT, past the limit of
// LIMIT UNIT"; nothing when it is within. Every limit above is checked through it, before the
// quantity reaches GTK, X, a file or a queue.
std::optional<std::string> past_limit(size_t value, size_t limit, std::string_view unit);
// The same for a number converted to pixels: within -limit to limit.
std::optional<std::string> past_limit(double value, double limit, std::string_view unit);

// Replies handed to a page's process that its main frame has not taken yet, and the bytes of
// their text together (a parsed reply takes a few times its text in the page's engine). Past
// either the oldest is dropped and its take fails; the newest is always held, however large (a
// large log's reply alone passes the bytes). The bridge takes each one as soon as its call is
// answered, so a page that does so never sees one dropped. An array of small numbers takes about
// four times its text once parsed, so the bytes keep what is held near half a GiB.
inline constexpr size_t kMaxHeldReplies = 16;
inline constexpr size_t kMaxHeldReplyBytes = size_t{128} << 20;
// The JSON values of those replies together, counted in their text before the engine parses it:
// a parsed value takes from 8 bytes (a small number in an array, two bytes of text) to some tens,
// and what the engine's collector has not yet taken back of dropped replies grows with what is
// held. 8 Mi values keep the held values near 64 to 256 MiB; a large log's reply alone passes
// them and is held.
inline constexpr size_t kMaxHeldReplyValues = size_t{8} << 20;

// Calls of a page that wait while an answer before them is on its way to the page's process
// (with the answers waiting behind it), and the bytes those calls hold. Past these a call is
// refused at once.
inline constexpr size_t kMaxWaitingCalls = 1'000;
inline constexpr size_t kMaxWaitingCallBytes = size_t{256} << 20;

// A page's calls on their way to the program (made and not yet answered), and the bytes of their
// strings (two a character, what a string of that length may hold), counted in the page's own
// process before a call crosses. Past either a call is refused there at once: the program never
// holds its bytes.
inline constexpr size_t kMaxCallsInFlight = 2'000;
inline constexpr size_t kMaxCallBytesInFlight = size_t{256} << 20;

// Page text: what one call's strings may be and how much of them a refusal quotes back.

// The longest command name a call may carry (the longest real one is under 50 bytes); a longer
// name is refused before the permission check, so that no name of megabytes is matched against
// the permission patterns or quoted back whole.
inline constexpr size_t kMaxCommandNameBytes = 1024;

// The longest base64 text a bytes payload may travel as: the base64 of kMaxCallPayloadBytes.
inline constexpr size_t kMaxCallPayloadBase64Chars = (kMaxCallPayloadBytes + 2) / 3 * 4;

// The most of a rejection's text that goes back to the page. The shell's own words are short: a
// longer text is long by the page's input it quotes, and its middle is left out (marked with the
// count of bytes left out), so that a 60 MiB event name does not come back as a 60 MiB error.
inline constexpr size_t kMaxRejectionTextBytes = 4096;

}  // namespace quillmoor::shell
