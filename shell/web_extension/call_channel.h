// The only way a page's calls reach the program: a function in the main-world realm of the app's
// own page that counts the page's calls in flight before they cross, stamps each with the
// document that made it, and posts it to the message handler of the program's own script world,
// which no page script sees.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string_view>

namespace quillmoor::shell {

// Makes the calls' script world; once, as the extension starts.
void start_call_channel(WebKitWebExtension* extension);

// A new document in the page's main frame: its calls get a new stamp, told to the program before
// any of them, and a new count. The app's page (its main-world realm `app_realm`) gets the invoke
// function; any other document (null) gets none and an empty stamp, which the program serves
// nothing under.
void new_call_document(WebKitWebPage* page, WebKitFrame* frame, JSCContext* app_realm);

// Whether `stamp` is that of the document the page's main frame shows now, and it is the app's.
bool is_current_document(WebKitWebPage* page, std::string_view stamp);

}  // namespace quillmoor::shell
