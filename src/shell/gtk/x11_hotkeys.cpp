/*
 * Registers global hot keys as passive key grabs on the root window of a dedicated X connection
 * and reports their presses and releases to a callback. grab turns a key into a keycode and its
 * modifiers into a mask, grabs it under each CapsLock and NumLock combination and syncs, so a grab
 * the server refuses is undone and returned as an error. Events are read by a GLib source on the
 * default main context, so the callback runs from that loop; pressed_ pairs each accepted press
 * with its release and collapses key repeat into one press.
 */
#include "shell/gtk/x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status
#include <glib.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "shell/gtk/x11_connection.h"

namespace shell::gtk {

namespace {

using x11::Connection;

// keycode and modifiers are what was sent to XGrabKey, without the lock variants.
struct Grab {
    KeyCombination combination;
    KeyCode keycode;
    unsigned modifiers;
};

struct FreeKeyboard {
    void operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, 0, True); }
};

// The keycode of the key whose XKB name is given ("FK13"), through the aliases too.
KeyCode keycode_by_name(Display* display, const char* name) {
    // XkbGetMap with no components gives a bare description that XkbGetNames fills with key names
    // and aliases.
    std::unique_ptr<XkbDescRec, FreeKeyboard> keyboard(XkbGetMap(display, 0, XkbUseCoreKbd));
    if (!keyboard ||
        XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard.get()) != Success ||
        !keyboard->names || !keyboard->names->keys) {
        // 0 means not found; no X keycode is 0.
        return 0;
    }
    const auto* names = keyboard->names;
    auto same = [](const char* a, const char* b) { return strncmp(a, b, XkbKeyNameLength) == 0; };
    const char* real = name;
    for (int i = 0; names->key_aliases && i < names->num_key_aliases; ++i) {
        // Later aliases override earlier ones; without a match the name is used as given.
        if (same(names->key_aliases[i].alias, name)) real = names->key_aliases[i].real;
    }
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        if (same(names->keys[code].name, real)) return static_cast<KeyCode>(code);
    }
    return 0;
}

KeyCode keycode_of(Display* display, uint8_t key) {
    auto by_keysym = [display](KeySym keysym) { return XKeysymToKeycode(display, keysym); };
    unsigned k = key;
    auto in = [k](Key first, unsigned count) {
        return k >= static_cast<unsigned>(first) && k < static_cast<unsigned>(first) + count;
    };
    if (in(Key::F1, 12)) return by_keysym(XK_F1 + (k - static_cast<unsigned>(Key::F1)));
    // Example: the fifteenth function key gives n = 15, looked up as FK15 and, failing that, as
    // keysym XK_F1 + 14, which is XK_F15.
    if (in(Key::F1, 24)) {
        // Keymaps give F13..F24 to other keysyms; their keys keep the names FK13..FK24.
        unsigned n = k - static_cast<unsigned>(Key::F1) + 1;
        std::string name = "FK" + std::to_string(n);
        if (auto code = keycode_by_name(display, name.c_str())) return code;
        return by_keysym(XK_F1 + (n - 1));
    }
    if (k == static_cast<unsigned>(Key::Backquote)) return by_keysym(XK_grave);
    if (in(Key::KeyA, 26)) return by_keysym(XK_a + (k - static_cast<unsigned>(Key::KeyA)));
    if (in(Key::Digit0, 10)) return by_keysym(XK_0 + (k - static_cast<unsigned>(Key::Digit0)));
    if (in(Key::Numpad0, 10)) {
        // The keypad key itself, whatever NumLock makes of it.
        static constexpr std::array<KeySym, 10> kWithoutNumLock = {
            XK_KP_Insert, XK_KP_End,   XK_KP_Down, XK_KP_Next, XK_KP_Left,
            XK_KP_Begin,  XK_KP_Right, XK_KP_Home, XK_KP_Up,   XK_KP_Prior};
        unsigned n = k - static_cast<unsigned>(Key::Numpad0);
        // Example: Numpad7 tries XK_KP_7, then XK_KP_Home.
        if (auto code = by_keysym(XK_KP_0 + n)) return code;
        return by_keysym(kWithoutNumLock[n]);
    }
    return 0;
}

unsigned modifier_mask(Display* display, KeySym keysym, unsigned fallback) {
    // The modifier bits the keysym is bound to in the current map; the fallback when unbound, such
    // as Mod1Mask for Alt.
    unsigned mask = XkbKeysymToModifiers(display, keysym);
    return mask ? mask : fallback;
}

class X11HotkeysImpl final : public X11Hotkeys {
  public:
    X11HotkeysImpl(std::unique_ptr<Connection> connection, OnEvent on_event)
        : x_(std::move(connection)), display_(x_->display()), on_event_(std::move(on_event)) {
        Bool supported = False;
        // Holding a key then sends presses only, no release between them.
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        // Read once here; a later MappingNotify refreshes Xlib's keymap but not these masks.
        alt_ = modifier_mask(display_, XK_Alt_L, Mod1Mask);
        num_lock_ = modifier_mask(display_, XK_Num_Lock, Mod2Mask);
        // Sends the auto-repeat request before the source starts reading.
        XFlush(display_);
        watch();
    }

    ~X11HotkeysImpl() override {
        // The source goes first so no dispatch can reach this object while it is torn down.
        if (source_) {
            g_source_destroy(source_);
            g_source_unref(source_);
        }
        for (const auto& grab : grabs_) {
            for (unsigned variant : variants()) {
                XUngrabKey(display_, grab.keycode, grab.modifiers | variant, x_->root());
            }
        }
        // Waits until the server has processed the ungrabs before the connection closes.
        XSync(display_, False);
    }

    Status grab(const KeyCombination& combination) override {
        // Duplicates are refused twice: the same combination, and a different combination that
        // resolves to the same keycode and mask, which would share one grab.
        if (find(combination)) return fail("hot key already registered");
        auto keycode = keycode_of(display_, combination.key);
        if (keycode == 0) return fail("no key on this keyboard for the hot key");
        unsigned modifiers = mask_of(combination.modifiers);
        for (const auto& grab : grabs_) {
            if (grab.keycode == keycode && grab.modifiers == modifiers) {
                return fail("hot key already registered");
            }
        }
        auto since = x_->mark();
        for (unsigned variant : variants()) {
            XGrabKey(display_, keycode, modifiers | variant, x_->root(), False, GrabModeAsync,
                     GrabModeAsync);
        }
        // Another client's grab of the same key makes the server return BadAccess; sync reports it
        // here.
        if (auto status = x_->sync(since, "cannot grab the hot key"); !status) {
            // Some variants may be ours now: give them back.
            for (unsigned variant : variants()) {
                XUngrabKey(display_, keycode, modifiers | variant, x_->root());
            }
            XSync(display_, False);
            return status;
        }
        // Recorded only after the server accepted every variant.
        grabs_.push_back({combination, keycode, modifiers});
        return ok();
    }

    Status ungrab(const KeyCombination& combination) override {
        auto grab = find(combination);
        if (!grab) return fail("hot key not registered");
        auto since = x_->mark();
        for (unsigned variant : variants()) {
            XUngrabKey(display_, grab->keycode, grab->modifiers | variant, x_->root());
        }
        std::erase_if(grabs_, [&](const Grab& g) { return g.combination == combination; });
        // Drops a held press of it so no Released follows for a combination that is gone.
        std::erase_if(pressed_, [&](const auto& p) { return p.second == combination; });
        return x_->sync(since, "ungrab");
    }

  private:
    struct Watch {
        // GSource must come first: the source pointer is cast to Watch, and g_source_new allocates
        // sizeof(Watch).
        GSource source;
        X11HotkeysImpl* owner;
    };

    void watch() {
        static const GSourceFuncs funcs = {
            // prepare: events already read into Xlib's queue leave the descriptor quiet.
            [](GSource* source, gint* timeout) -> gboolean {
                *timeout = -1;
                return XQLength(reinterpret_cast<Watch*>(source)->owner->display_) > 0;
            },
            [](GSource* source) -> gboolean {
                auto* owner = reinterpret_cast<Watch*>(source)->owner;
                // check: XPending flushes and reads what the descriptor signalled into the queue.
                return XPending(owner->display_) > 0;
            },
            [](GSource* source, GSourceFunc, gpointer) -> gboolean {
                // dispatch: handles every queued event; the source stays attached.
                reinterpret_cast<Watch*>(source)->owner->drain();
                return G_SOURCE_CONTINUE;
            },
            nullptr,
            nullptr,
            nullptr,
        };
        source_ = g_source_new(const_cast<GSourceFuncs*>(&funcs), sizeof(Watch));
        reinterpret_cast<Watch*>(source_)->owner = this;
        g_source_set_name(source_, "x11 hot keys");
        g_source_add_unix_fd(source_, x_->fd(), G_IO_IN);
        g_source_attach(source_, nullptr);
    }

    void drain() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) {
                // Updates Xlib's keycode and keysym tables so later keycode_of lookups follow the
                // new keymap.
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == KeyPress) {
                pressed(event.xkey);
            } else if (event.type == KeyRelease) {
                released(event.xkey);
            }
        }
    }

    void pressed(const XKeyEvent& key) {
        // A held key repeats its press (with no release between, see the constructor): a held
        // combination is one press until its key is let go.
        for (const auto& held : pressed_) {
            // Keyed by keycode: a repeat of the held key returns here, whatever the modifiers now
            // are.
            if (held.first == key.keycode) return;
        }
        // Only Shift, Control and Alt take part, matching what mask_of grabs; lock bits and other
        // modifiers are dropped. Example: Ctrl+NumLock+F5 arrives with ControlMask|Mod2 and
        // matches the grab made with ControlMask.
        unsigned modifiers = key.state & (ShiftMask | ControlMask | alt_);
        for (const auto& grab : grabs_) {
            if (grab.keycode == key.keycode && grab.modifiers == modifiers) {
                auto combination = grab.combination;
                // The release is reported for what was pressed, whatever is let go first.
                pressed_.push_back({static_cast<KeyCode>(key.keycode), combination});
                if (on_event_) on_event_(combination, ShortcutState::Pressed);
                return;
            }
        }
    }

    void released(const XKeyEvent& key) {
        for (auto it = pressed_.begin(); it != pressed_.end(); ++it) {
            // Released by keycode alone: after Ctrl+F5, letting go Ctrl does nothing and letting
            // go F5 reports Released for Ctrl+F5.
            if (it->first == key.keycode) {
                auto combination = it->second;
                pressed_.erase(it);
                if (on_event_) on_event_(combination, ShortcutState::Released);
                return;
            }
        }
    }

    std::optional<Grab> find(const KeyCombination& combination) const {
        for (const auto& grab : grabs_) {
            if (grab.combination == combination) return grab;
        }
        return std::nullopt;
    }

    unsigned mask_of(uint32_t modifiers) const {
        // Unknown bits are ignored; 0 gives a grab with no modifiers.
        unsigned mask = 0;
        if (modifiers & kCtrl) mask |= ControlMask;
        if (modifiers & kAlt) mask |= alt_;
        if (modifiers & kShift) mask |= ShiftMask;
        return mask;
    }

    // CapsLock and NumLock must not change which grab a press hits.
    std::array<unsigned, 4> variants() const {
        // Example: with NumLock on Mod2 this is 0, Lock, Mod2 and Lock|Mod2; each grab and ungrab
        // walks all four.
        return {0u, static_cast<unsigned>(LockMask), num_lock_, LockMask | num_lock_};
    }

    std::unique_ptr<Connection> x_;
    Display* display_;
    OnEvent on_event_;
    unsigned alt_ = Mod1Mask;
    unsigned num_lock_ = Mod2Mask;
    std::vector<Grab> grabs_;
    // Held keycodes with the combination their press reported, in press order.
    std::vector<std::pair<KeyCode, KeyCombination>> pressed_;
    GSource* source_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<X11Hotkeys>> X11Hotkeys::open(OnEvent on_event) {
    auto connection = Connection::open();
    // Unlike the desktop, a failed open is returned as an error.
    if (!connection) return connection.error();
    return std::unique_ptr<X11Hotkeys>(
        new X11HotkeysImpl(std::move(connection.value()), std::move(on_event)));
}

}  // namespace shell::gtk
