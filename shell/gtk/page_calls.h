// The native end of the page bridge: a page's call, read by the call entry (call_entry.h), is
// served in the page's order by the window's router, and its answer goes back as the reply to
// the call's message.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

#include "shell/call_router.h"
#include "shell/page_channel.h"
#include "shell/page_road.h"

namespace quillmoor::shell {

// The page the view shows, numbered upwards from 1 by its committed loads; every call is stamped
// with it when it comes.
uint64_t page_of(WebKitWebView* view);
// The view committed a new page: the calls the old one left waiting are dropped unserved, the
// answers still to go to it are thrown away, and a call of it still running is answered to
// nobody (its reply thrown away).
void page_committed(WebKitWebView* view);

// The road of the view's calls and answers, and the page it belongs to.
PageRoad& road_of(WebKitWebView* view);

// The answer to the call that came as `message`, given once as that message's reply; a call
// never answered is answered as of a gone page. `resolver` is set to the answer's own, which
// serve_in_order takes beside it.
class ScriptReplyResolver;
Reply page_call_reply(WebKitUserMessage* message, WebKitWebView* view, ScriptReplyResolver** resolver);

// The call is served now, or after what is before it on the page's road. A call past the calls
// or bytes that may wait is refused.
void serve_in_order(PageCall call, Reply answer, ScriptReplyResolver* resolver);

// Replies to the call that came as `message` with the answer's kind and text; the text is handed
// to the reply without a copy.
void reply_to_call(WebKitUserMessage* message, CallReplyKind kind, std::string text);

// The refusal of a call past the calls or bytes that may wait.
std::string too_many_waiting();

}  // namespace quillmoor::shell
