// What the program and its web-process extension agree on to hand an event to a page: its
// payload goes as a sealed memory file, so that neither a script holding it is built on the
// program's main loop nor WebKit copies it there on its way.
#pragma once

namespace quillmoor::shell {

// Program → page: one file holding the payload's JSON text as emitted (UTF-8), and the
// parameters "(sts)": the event's name, its number and the page's listeners as JSON,
// [[handler,listener],…]. The extension parses the payload (a text that is not JSON stays text)
// and hands it with the rest to window.__quillmoorEvents.deliverParsed in the app page's main
// world, as the page bridge defines it.
inline constexpr char kEventDeliveryMessage[] = "quillmoor-event";
// Page → program, the answer: the page ran the event, or it could not (no app page in the main
// frame, or the message was not whole). Either way the delivery is over.
inline constexpr char kEventRun[] = "quillmoor-event-run";
inline constexpr char kEventNotRun[] = "quillmoor-event-not-run";

}  // namespace quillmoor::shell
