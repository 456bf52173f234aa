#pragma once
// The UI side of the page-side invoke function: the extension's "invoke" message turned into a
// call for the shell, and the one reply it gets.

#include <string>

#include "../backend.h"

typedef struct _WebKitUserMessage WebKitUserMessage;
typedef struct _GVariant GVariant;

namespace shell::gtk {

struct InvokeMessage {
    std::string command;
    InvokeBody body;
    std::string frame_uri;
    bool main_frame = false;
};

// The message's parameters; an error for a message of another shape or a body that is no JSON.
Result<InvokeMessage> parse_invoke(GVariant* parameters);

// The local origin for the shell's own pages, else the frame's parsed address.
Result<CallerOrigin> caller_origin(const std::string& frame_uri);

// A responder that replies to the message on the main loop, whatever thread answers. One that
// is dropped unanswered rejects, so that the page's promise always settles.
Responder reply_responder(WebKitUserMessage* message);

}  // namespace shell::gtk
