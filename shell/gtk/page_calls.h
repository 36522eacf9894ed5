// The native end of the page bridge: a call message from the page becomes a PageCall for the
// window's router, and its answer goes back through WebKit's reply.
#pragma once

#include <webkit2/webkit2.h>

namespace quillmoor::shell {

// The "script-message-with-reply-received" handler; user data is the window's WindowContext.
gboolean on_page_call(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer window_context);

}  // namespace quillmoor::shell
