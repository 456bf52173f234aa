#pragma once
// The user messages between the web-process extension and the UI process. Plain constants, so
// that the extension (built on its own, without the shell) and the back end agree.

namespace shell::gtk::ipc {

// Page to UI: the page-side invoke function was called.
inline constexpr const char* kInvokeMessage = "invoke";
// (command, body is bytes, body, frame address, frame is the main frame). The command goes as
// bytes: a name is its every byte, a NUL among them too, never the text before a NUL.
inline constexpr const char* kInvokeFormat = "(aybaysb)";
// UI to page, as the reply: (resolved, JSON text of the value)
inline constexpr const char* kReplyFormat = "(bs)";

// The function every frame gets.
inline constexpr const char* kInvokeFunction = "__shell_invoke";
// The attribute that marks a window's drag region.
inline constexpr const char* kDragRegionAttribute = "data-shell-drag-region";

}  // namespace shell::gtk::ipc
