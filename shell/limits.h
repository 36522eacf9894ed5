// What a page may make the shell hold or do, in one place. None of these figures is reached by a
// real page; they keep a hostile one from exhausting the program's memory, stack or time.
#pragma once

#include <cstddef>

namespace quillmoor::shell {

// The largest argument text or byte payload a call may carry. Larger calls are rejected before
// anything parses them.
inline constexpr size_t kMaxCallPayloadBytes = size_t{64} << 20;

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

// Replies handed to a page's process that its main frame has not taken yet; past this the
// oldest is dropped (the bridge takes each one as soon as its call is answered).
inline constexpr size_t kMaxHeldReplies = 16;

}  // namespace quillmoor::shell
