#pragma once
// The UI side of the page-side invoke function: the one reply an "invoke" message gets.

#include "shell/core/backend.h"

typedef struct _WebKitUserMessage WebKitUserMessage;

namespace shell::gtk {

// A responder that replies to the message on the main loop, whatever thread answers. One that
// is dropped unanswered rejects, so that the page's promise always settles.
Responder reply_responder(WebKitUserMessage* message);

}  // namespace shell::gtk
