#pragma once
// What the window system says of a window, as the shell's window events: size, place, scale,
// focus, a close asked for, the end of the window; and the window's minimized state.

#include "shell/gtk/backend_state.h"

namespace shell::gtk {

void connect_window_signals(BackendState& state, WindowRecord& record);
// A transparent window's background: cleared before every draw.
void paint_clear(GtkWidget* widget);

}  // namespace shell::gtk
