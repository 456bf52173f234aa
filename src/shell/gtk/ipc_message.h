#pragma once
// Decoding the web-process extension's "invoke" message. GLib only (no GTK, no WebKit), so that
// it can be driven on its own.

#include <string>

#include "shell/core/ipc.h"
#include "shell/core/result.h"

typedef struct _GVariant GVariant;

namespace shell::gtk {

struct InvokeMessage {
    std::string command;
    InvokeBody body;
    // The address of the document whose script called, as it was when that document's script
    // global was made; empty when the extension could not tell.
    std::string document_uri;
    bool main_frame = false;
};

// The message's parameters; an error for a message of another shape or a body that is no JSON
// (a NUL byte included: no JSON text holds one).
Result<InvokeMessage> parse_invoke(GVariant* parameters);

// The local origin for the shell's own pages, else the document's parsed address; an error
// when the document is unknown.
Result<CallerOrigin> caller_origin(const std::string& document_uri);

}  // namespace shell::gtk
