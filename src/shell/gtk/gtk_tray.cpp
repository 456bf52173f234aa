/*
 * Builds a tray icon with its popup menu from TrayOptions and turns GTK's status-icon signals into
 * the shell's icon and menu callbacks. create makes the implementation and calls build, which
 * converts the RGBA image to a pixbuf, adds one menu widget per entry with an Item record for each
 * entry that is not a separator, then makes the status icon and connects its press, release,
 * activate and popup-menu signals with the tray as their data. Each Item holds a back pointer to
 * the tray and its widget, and the destructor disconnects every handler that carries the tray or
 * an Item before the menu is destroyed. checked reads a check item's live state from its widget.
 */
#include "shell/gtk/gtk_tray.h"

#include <gtk/gtk.h>

#include <vector>

namespace shell::gtk {

namespace {

// GtkStatusIcon is deprecated in GTK 3 but is the one XEmbed tray icon that tells a left
// click from a right one.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

template <class T>
struct Unref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// Rejects an empty image or one whose byte count is not width × height × 4: a 16 × 16 icon must
// bring exactly 1024 bytes.
Result<GPtr<GdkPixbuf>> pixbuf_of(const Image& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        return fail("the tray icon's image is not width × height RGBA pixels");
    }
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the Image outliving it.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    // Non-premultiplied RGBA with an alpha channel, 8 bits per sample, rows packed with no padding
    // (rowstride width × 4).
    GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width) * 4));
    // The pixbuf keeps its own reference to the bytes, so ours is released here.
    g_bytes_unref(bytes);
    if (!pixbuf) return fail("cannot make the tray icon's image");
    return pixbuf;
}

class GtkTrayImpl;

// The data of one menu item's activate handler; kept in items_ behind a unique_ptr so its address
// stays fixed as the vector grows.
struct Item {
    GtkTrayImpl* tray;
    std::string id;
    GtkWidget* widget;  // owned by the menu
    bool check;
};

class GtkTrayImpl final : public GtkTray {
  public:
    explicit GtkTrayImpl(TrayOptions options) : options_(std::move(options)) {}

    // Hides the icon and disconnects the handlers that point at this tray or its Items first, so
    // no late signal reaches freed memory.
    ~GtkTrayImpl() override {
        if (icon_) {
            g_signal_handlers_disconnect_by_data(icon_.get(), this);
            gtk_status_icon_set_visible(icon_.get(), FALSE);
        }
        if (menu_) {
            for (const auto& item : items_) {
                g_signal_handlers_disconnect_by_data(item->widget, item.get());
            }
            // menu_ holds a sunk reference; destroy takes the menu and its items off screen, and
            // the GPtr then drops the last reference.
            gtk_widget_destroy(GTK_WIDGET(menu_.get()));
        }
    }

    Status build() {
        auto pixbuf = pixbuf_of(options_.icon);
        if (!pixbuf) return pixbuf.error();

        // The new menu is floating; ref_sink turns that into the reference menu_ owns.
        menu_.reset(GTK_MENU(g_object_ref_sink(gtk_menu_new())));
        for (const auto& entry : options_.menu) {
            GtkWidget* widget = nullptr;
            switch (entry.kind) {
                case MenuEntry::Kind::Item:
                    widget = gtk_menu_item_new_with_label(entry.text.c_str());
                    break;
                case MenuEntry::Kind::Check:
                    widget = gtk_check_menu_item_new_with_label(entry.text.c_str());
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
                    break;
                case MenuEntry::Kind::Separator:
                    widget = gtk_separator_menu_item_new();
                    break;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
            gtk_widget_show(widget);
            // Separators get no Item: they fire no callback and checked cannot find them.
            if (entry.kind == MenuEntry::Kind::Separator) continue;
            auto item = std::make_unique<Item>(
                Item{this, entry.id, widget, entry.kind == MenuEntry::Kind::Check});
            // After the check item's own handler has flipped its state.
            g_signal_connect_after(widget, "activate", G_CALLBACK(on_item_activate), item.get());
            items_.push_back(std::move(item));
        }

        // GtkStatusIcon maps its tray window as it is made. Nothing may unrealize that window
        // afterwards (gtk_status_icon_set_name or set_visible(FALSE) would): the window made
        // anew inherits the old one's unanswered configure request, which a GtkPlug's unmap never
        // clears, and the tray host's map then prints a Gdk-CRITICAL. So the icon keeps GTK's
        // window class; the id stays the shell's own key.
        icon_.reset(gtk_status_icon_new_from_pixbuf(pixbuf->get()));
        // On this error the tray is destroyed by create, and the destructor cleans up the menu
        // already built.
        if (!icon_) return fail("cannot make the tray icon");
        gtk_status_icon_set_title(icon_.get(), options_.tooltip.c_str());
        gtk_status_icon_set_tooltip_text(icon_.get(), options_.tooltip.c_str());
        // Both handlers get the tray itself as data, matching the destructor's disconnect by data.
        g_signal_connect(icon_.get(), "button-press-event", G_CALLBACK(on_press), this);
        g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(on_release), this);
        // Keyboard use of the icon; mouse presses are taken above before these are emitted.
        g_signal_connect(icon_.get(), "activate", G_CALLBACK(on_activate), this);
        g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(on_popup_menu), this);
        return ok();
    }

    // The first item with the id decides; a later item reusing the same id is never reached.
    // Separators and unknown ids give an error.
    Result<bool> checked(const std::string& id) const override {
        for (const auto& item : items_) {
            if (item->id != id) continue;
            if (!item->check) return fail("tray menu item " + id + " is not a check item");
            return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item->widget)) != FALSE;
        }
        return fail("no tray menu item " + id);
    }

  private:
    // GDK numbers buttons 1 left, 2 middle, 3 right; the callers pass only 1 to 3, so the default
    // is reached only for 1.
    static MouseButton button_of(guint button) {
        switch (button) {
            case 3:
                return MouseButton::Right;
            case 2:
                return MouseButton::Middle;
            default:
                return MouseButton::Left;
        }
    }

    void report(TrayIconEvent::Kind kind, guint button, ButtonState state) {
        if (options_.on_icon) options_.on_icon({kind, button_of(button), state});
    }

    // Does nothing when the options list no entries, so a right click on an icon with no menu only
    // reports the click.
    void popup(const GdkEvent* event) {
        if (!menu_ || options_.menu.empty()) return;
        gtk_menu_popup_at_pointer(menu_.get(), event);
    }

    // Buttons outside 1..3 return FALSE so GTK handles them further. GDK sends a plain press for
    // each click before the double press, so a double click reports two Click downs then one
    // DoubleClick.
    static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkTrayImpl*>(data);
        if (event->button < 1 || event->button > 3) return FALSE;
        if (event->type == GDK_2BUTTON_PRESS) {
            self->report(TrayIconEvent::Kind::DoubleClick, event->button, ButtonState::Down);
            return TRUE;
        }
        // A triple press is taken and not reported.
        if (event->type != GDK_BUTTON_PRESS) return TRUE;
        self->report(TrayIconEvent::Kind::Click, event->button, ButtonState::Down);
        // The right button always opens the menu; the left one only when menu_on_left_click is
        // set.
        if (event->button == 3 || (event->button == 1 && self->options_.menu_on_left_click)) {
            self->popup(reinterpret_cast<GdkEvent*>(event));
        }
        return TRUE;
    }

    static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkTrayImpl*>(data);
        if (event->button < 1 || event->button > 3) return FALSE;
        self->report(TrayIconEvent::Kind::Click, event->button, ButtonState::Up);
        return TRUE;
    }

    // A keyboard activation is reported as a whole left click, down then up.
    static void on_activate(GtkStatusIcon*, gpointer data) {
        auto* self = static_cast<GtkTrayImpl*>(data);
        self->report(TrayIconEvent::Kind::Click, 1, ButtonState::Down);
        self->report(TrayIconEvent::Kind::Click, 1, ButtonState::Up);
    }

    // The current event, when there is one, places the menu at the pointer; it is a copy that must
    // be freed here.
    static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
        auto* self = static_cast<GtkTrayImpl*>(data);
        GdkEvent* current = gtk_get_current_event();
        self->popup(current);
        if (current) gdk_event_free(current);
    }

    // The id is copied first because the callback may destroy the tray and with it this Item.
    static void on_item_activate(GtkMenuItem*, gpointer data) {
        auto* item = static_cast<Item*>(data);
        auto id = item->id;  // the handler may end the tray
        if (item->tray->options_.on_menu) item->tray->options_.on_menu(id);
    }

    TrayOptions options_;
    GPtr<GtkStatusIcon> icon_;
    GPtr<GtkMenu> menu_;
    std::vector<std::unique_ptr<Item>> items_;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// A failed build returns its error, and the half-built tray is destroyed as it leaves scope.
Result<std::unique_ptr<GtkTray>> GtkTray::create(TrayOptions options) {
    auto tray = std::make_unique<GtkTrayImpl>(std::move(options));
    if (auto status = tray->build(); !status) return status.error();
    return std::unique_ptr<GtkTray>(std::move(tray));
}

}  // namespace shell::gtk
