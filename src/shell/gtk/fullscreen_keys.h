#pragma once
// The way out of full screen: F11 or Escape leaves it, so a window that opens full screen (as
// its saved state may say) can always be brought back. The keys still reach the page.

typedef struct _GtkWindow GtkWindow;

namespace shell::gtk {

void add_fullscreen_keys(GtkWindow* window);

}  // namespace shell::gtk
