// The native end of the page bridge: a call message from the page becomes a PageCall for the
// window's router, and its answer goes back through WebKit's reply.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>

namespace quillmoor::shell {

// The page the view shows, numbered upwards from 1 by its committed loads; every call is stamped
// with it when it comes.
uint64_t page_of(WebKitWebView* view);
// The view committed a new page: the calls the old one left waiting are dropped unserved, the
// answers still to go to it are thrown away, and a call of it still running is answered to
// nobody (its reply thrown away).
void page_committed(WebKitWebView* view);

// The view's "user-message-received" handler: takes the stamp the page's process gives the calls
// of the main frame's new document; the view's calls are served only under the stamp that came last.
gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer);

// The "script-message-with-reply-received" handler; user data is the window's WindowContext.
gboolean on_page_call(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer window_context);

}  // namespace quillmoor::shell
