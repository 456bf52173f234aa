#pragma once
// The native window layer: what the overlay and its tracker ask of the window system.
// Every call can fail and says so. One Desktop is one connection; it may be used from any
// thread, and the tracker opens one of its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/geometry.h"
#include "shell/core/result.h"

namespace shell {

using NativeWindow = uint64_t;

class Desktop {
  public:
    virtual ~Desktop() = default;

    virtual std::optional<NativeWindow> foreground() = 0;
    virtual Result<uint32_t> process_id(NativeWindow window) = 0;
    // The program's image path (for a Windows program under a loader, that program's own).
    virtual Result<std::string> process_image(uint32_t pid) = 0;
    virtual Result<Rect> client_rect_on_screen(NativeWindow window) = 0;
    virtual Result<Rect> frame_rect(NativeWindow window) = 0;
    virtual Result<bool> is_visible(NativeWindow window) = 0;
    virtual Result<bool> is_minimized(NativeWindow window) = 0;
    virtual Result<Rect> nearest_monitor(NativeWindow window) = 0;

    // Above every other window, without activation; moved and sized when a rectangle is given.
    virtual Status place_topmost(NativeWindow window, std::optional<Rect> rect) = 0;
    virtual Status show_no_activate(NativeWindow window) = 0;
    virtual Status hide(NativeWindow window) = 0;
    // Never framed, focused or listed by the window manager; stays above a full-screen window.
    virtual Status set_overlay_style(NativeWindow window) = 0;
    virtual Status set_click_through(NativeWindow window, bool click_through) = 0;
    // Bring a window to the foreground: our own overlay takes the input focus, others are
    // activated through the window manager.
    virtual Status set_foreground(NativeWindow window) = 0;

    // Sleeps until something this connection was asked about may answer differently (an event
    // about it arrived, or an answer could not be kept and only asking again can tell), until
    // interrupt(), or until the deadline on the application's clock (none: no deadline). True
    // when woken before the deadline. On the connection's own thread.
    virtual bool wait_for_change(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
    // Ends the current wait_for_change, or else the next one, at once. Any thread.
    virtual void interrupt() = 0;
};

// Passes every call on to another desktop; a layer over one overrides what it changes.
class ForwardingDesktop : public Desktop {
  public:
    explicit ForwardingDesktop(std::shared_ptr<Desktop> target) : target_(std::move(target)) {}

    std::optional<NativeWindow> foreground() override { return target_->foreground(); }
    Result<uint32_t> process_id(NativeWindow w) override { return target_->process_id(w); }
    Result<std::string> process_image(uint32_t pid) override { return target_->process_image(pid); }
    Result<Rect> client_rect_on_screen(NativeWindow w) override {
        return target_->client_rect_on_screen(w);
    }
    Result<Rect> frame_rect(NativeWindow w) override { return target_->frame_rect(w); }
    Result<bool> is_visible(NativeWindow w) override { return target_->is_visible(w); }
    Result<bool> is_minimized(NativeWindow w) override { return target_->is_minimized(w); }
    Result<Rect> nearest_monitor(NativeWindow w) override { return target_->nearest_monitor(w); }
    Status place_topmost(NativeWindow w, std::optional<Rect> rect) override {
        return target_->place_topmost(w, rect);
    }
    Status show_no_activate(NativeWindow w) override { return target_->show_no_activate(w); }
    Status hide(NativeWindow w) override { return target_->hide(w); }
    Status set_overlay_style(NativeWindow w) override { return target_->set_overlay_style(w); }
    Status set_click_through(NativeWindow w, bool on) override {
        return target_->set_click_through(w, on);
    }
    Status set_foreground(NativeWindow w) override { return target_->set_foreground(w); }
    bool wait_for_change(std::optional<std::chrono::steady_clock::time_point> deadline) override {
        return target_->wait_for_change(deadline);
    }
    void interrupt() override { target_->interrupt(); }

  protected:
    Desktop& target() { return *target_; }

  private:
    std::shared_ptr<Desktop> target_;
};

}  // namespace shell
