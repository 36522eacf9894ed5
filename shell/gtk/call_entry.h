// Where a page's calls come into the program: the view's messages from its page's process. The
// stamp of each new document is taken at once; a call, after its stamp is checked, is read off
// the main loop (its bytes checked, its arguments parsed) and comes back to be served in order.
#pragma once

#include <webkit2/webkit2.h>

namespace quillmoor::shell {

// The view's "user-message-received" handler; user data is the window's WindowContext.
gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer window_context);

}  // namespace quillmoor::shell
