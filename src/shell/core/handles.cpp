// Window and web-view handles: questions ask the main thread, actions are carried there.

#include "shell/core/core.h"

namespace shell {

using detail::Core;

namespace {

// Chooses which label set act_on checks: windows or web views.
enum class Kind { Window, WebView };

// An action on a live window or web view; a label that is gone fails at once.
template <class F>
Status act_on(const std::shared_ptr<Core>& core, Kind kind, const std::string& label, F fn) {
    // A label that is already gone fails right away, without a trip to the main thread.
    if (kind == Kind::Window ? !core->labels.has_window(label) : !core->labels.has_view(label)) {
        return Error{(kind == Kind::Window ? "window not found: " : "webview not found: ") + label};
    }
    // The label and the action are copied into the closure, so it stays valid even if it runs
    // after this call returns.
    return core->app().act([label, fn](Backend& backend) { return fn(backend, label); });
}

// Unlike act_on, no label is checked first: a window that is gone is left to whatever the back end
// answers. The closure captures by reference because ask hands back its result.
template <class F>
auto ask_about(const std::shared_ptr<Core>& core, const std::string& label, F fn) {
    return core->app().ask([&](Backend& backend) { return fn(backend, label); });
}

}  // namespace

// ---------------------------------------------------------------- WebView

Result<std::string> WebView::url() const {
    // The web view's current address as the back end reports it.
    return ask_about(core_, label_, [](Backend& b, const auto& l) { return b.webview_url(l); });
}

Status WebView::navigate(const Url& url) const {
    // The Url is copied into the closure, so the caller's object may go away before the navigation
    // runs.
    return act_on(core_, Kind::WebView, label_,
                  [url](Backend& b, const auto& l) { return b.navigate(l, url); });
}

Status WebView::eval(const std::string& script) const {
    // The script is copied and then run by the back end in that web view.
    return act_on(core_, Kind::WebView, label_,
                  [script](Backend& b, const auto& l) { return b.eval(l, script); });
}

Status WebView::set_bounds(PhysicalRect bounds) const {
    return act_on(core_, Kind::WebView, label_,
                  [bounds](Backend& b, const auto& l) { return b.set_webview_bounds(l, bounds); });
}

Status WebView::set_visible(bool visible) const {
    return act_on(core_, Kind::WebView, label_, [visible](Backend& b, const auto& l) {
        return b.set_webview_visible(l, visible);
    });
}

// ---------------------------------------------------------------- Window

App Window::app() const {
    // A new App on the same core, so it lives as long as the core does.
    return App(core_);
}

Result<PhysicalSize> Window::inner_size() const {
    // Every question below follows the same pattern and differs only in the back-end call.
    return ask_about(core_, label_, [](Backend& b, const auto& l) { return b.inner_size(l); });
}
Result<PhysicalPosition> Window::outer_position() const {
    return ask_about(core_, label_, [](Backend& b, const auto& l) { return b.outer_position(l); });
}
Result<double> Window::scale_factor() const {
    return ask_about(core_, label_, [](Backend& b, const auto& l) { return b.scale_factor(l); });
}
Result<bool> Window::is_maximized() const {
    return ask_about(core_, label_, [](Backend& b, const auto& l) { return b.is_maximized(l); });
}
Result<bool> Window::is_visible() const {
    return ask_about(core_, label_, [](Backend& b, const auto& l) { return b.is_visible(l); });
}
Result<NativeWindow> Window::native() const {
    return ask_about(core_, label_, [](Backend& b, const auto& l) { return b.native_window(l); });
}

// Actions fail with "window not found" once the label has been removed, which happens when the
// Destroyed event arrives.
Status Window::minimize() const {
    return act_on(core_, Kind::Window, label_,
                  [](Backend& b, const auto& l) { return b.minimize(l); });
}
Status Window::unminimize() const {
    return act_on(core_, Kind::Window, label_,
                  [](Backend& b, const auto& l) { return b.unminimize(l); });
}
Status Window::show() const {
    return act_on(core_, Kind::Window, label_, [](Backend& b, const auto& l) { return b.show(l); });
}
Status Window::hide() const {
    return act_on(core_, Kind::Window, label_, [](Backend& b, const auto& l) { return b.hide(l); });
}
Status Window::set_focus() const {
    return act_on(core_, Kind::Window, label_,
                  [](Backend& b, const auto& l) { return b.set_focus(l); });
}

Status Window::toggle_maximize() const {
    // Both checks run on the main thread in one step, so the state cannot change between reading
    // it and toggling it.
    return act_on(core_, Kind::Window, label_, [](Backend& b, const std::string& l) -> Status {
        // From full screen the button and the double click lead back to the
        // window as it was.
        if (b.is_fullscreen(l).value_or(false)) return b.set_fullscreen(l, false);
        auto maximized = b.is_maximized(l);
        // A failed query is passed on rather than guessed, so a window of unknown state is left
        // alone.
        if (!maximized) return maximized.error();
        return b.set_maximized(l, !*maximized);
    });
}

Status Window::close() const {
    // Checked now so that a window that is already gone fails at once. The close itself runs
    // later, and its result is dropped.
    if (!core_->labels.has_window(label_)) return Error{"window not found: " + label_};
    // Always on a later turn, also from the main thread: a close handler may be running.
    if (!core_->app().post_later([core = core_, label = label_] {
            (void)core->app().act([label](Backend& b) { return b.close(label); });
        })) {
        // Posting fails once the event loop has ended, and that is reported to the caller.
        return Error{std::string(detail::kLoopEnded)};
    }
    return ok();
}

Result<WebView> Window::add_child(const WebViewOptions& options, LogicalPosition position,
                                  LogicalSize size) const {
    auto core = core_;
    const auto& label = label_;
    // wrap adds every service's page script and routes the navigation and new-window handlers
    // through guard.
    auto wrapped = core->wrap(options);
    auto status = core->app().ask([&](Backend& backend) -> Status {
        auto added = backend.add_child_webview(label, wrapped, position, size);
        // The child is recorded under its parent only when the back end has made it, and in the
        // same main-thread step.
        if (added) core->labels.add_child(label, wrapped.label);
        return added;
    });
    if (!status) return status.error();
    // The handle uses the same label that was registered, since wrap keeps the options' label.
    return WebView(core, options.label);
}

// ---------------------------------------------------------------- WeakApp

WeakApp::WeakApp(const App& app) : core_(app.core_) {}

std::optional<App> WeakApp::lock() const {
    // Gives an App only while some owner still keeps the core alive; otherwise there is none.
    if (auto core = core_.lock()) return App(std::move(core));
    return std::nullopt;
}

}  // namespace shell
