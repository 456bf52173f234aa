#pragma once
// The back end's windows: making one, its geometry and its state. The operations take the
// record the façade looked up.

#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/backend_state.h"

namespace shell::gtk::windows {

Status create(BackendState& state, const WindowOptions& options,
              const std::optional<WebViewOptions>& webview);

Result<PhysicalSize> inner_size(WindowRecord& record);
Result<PhysicalSize> min_inner_size(WindowRecord& record);
Result<PhysicalPosition> outer_position(WindowRecord& record);
Result<double> scale_factor(WindowRecord& record);
Result<bool> is_maximized(WindowRecord& record);
Result<bool> is_visible(WindowRecord& record);
Result<bool> is_fullscreen(WindowRecord& record);
Status set_inner_size(WindowRecord& record, PhysicalSize size);
Status set_outer_position(WindowRecord& record, PhysicalPosition position);
Status set_maximized(WindowRecord& record, bool maximized);
Status set_fullscreen(WindowRecord& record, bool fullscreen);
Status minimize(WindowRecord& record);
Status unminimize(WindowRecord& record);
Status show(WindowRecord& record);
Status hide(WindowRecord& record);
Status set_focus(WindowRecord& record);
Status start_dragging(WindowRecord& record);
Result<NativeWindow> native_window(WindowRecord& record);
// Queued, as a window manager's close would be: the caller may be inside a handler of the very
// window. The close-requested event may refuse.
Status close(BackendState& state, WindowRecord& record);

// Physical pixels to GTK's logical ones at the scale.
int to_logical(int32_t physical, int scale);

}  // namespace shell::gtk::windows
