// Events the program sends to the page's process, run there in the app page's main world.
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace quillmoor::shell {

// Whether the message is an event delivery (kEventDeliveryMessage).
bool is_event_delivery(WebKitUserMessage* message);

// Hands the event to the page bridge in `app_realm`, the main world of the app's own page (null
// when the main frame shows no such page: the event is then not run), and answers the message.
void run_event_delivery(WebKitUserMessage* message, JSCContext* app_realm);

}  // namespace quillmoor::shell
