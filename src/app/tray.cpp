/*
 * Builds the tray icon with an open item, a close-to-tray check item and quit, labelled in Russian
 * or English by UI language. Also handles the tray's menu and icon events. The global
 * close_to_tray flag is loaded from the settings before the menu is built, so the check mark
 * starts in step with it. Toggling the item updates the flag and writes the settings back.
 */
#include "app/tray.h"

#include "app/main_window.h"
#include "app/settings.h"
#include "shell/core/platform.h"
#include "shell/services/tray.h"

namespace zandrel {

bool close_to_tray = true;

namespace {

constexpr const char* kTrayId = "main";
constexpr const char* kCloseToTrayItem = "close-to-tray";

struct TrayTexts {
    const char* open;
    const char* close_to_tray;
    const char* quit;
};

constexpr TrayTexts kEnglish{"Open Zandrel", "Minimize to tray on close", "Quit"};
constexpr TrayTexts kRussian{"Открыть Zandrel", "Сворачивать в трей при закрытии", "Выход"};

}  // namespace

shell::Status build_tray(shell::App& app) {
    close_to_tray = load_settings(app).close_to_tray;

    const TrayTexts& texts = shell::is_russian(app.ui_language()) ? kRussian : kEnglish;
    using Kind = shell::MenuEntry::Kind;
    // The ids here are the ones handle_tray_menu compares against.
    std::vector<shell::MenuEntry> menu{
        {Kind::Item, "open", texts.open, false},
        {Kind::Check, kCloseToTrayItem, texts.close_to_tray, close_to_tray},
        {Kind::Separator, "", "", false},
        {Kind::Item, "quit", texts.quit, false},
    };

    const auto& icon = app.default_icon();
    // A missing default icon is fatal.
    if (!icon) shell::fatal("значок приложения");

    shell::TrayOptions options;
    options.id = kTrayId;
    options.icon = *icon;
    options.tooltip = "Zandrel";
    options.menu = std::move(menu);
    // A left click opens no menu; handle_tray_click shows "main" on its release.
    options.menu_on_left_click = false;
    options.on_menu = [weak = shell::WeakApp(app)](const std::string& id) {
        if (auto app = weak.lock()) handle_tray_menu(*app, id);
    };
    options.on_icon = [weak = shell::WeakApp(app)](const shell::TrayIconEvent& event) {
        if (auto app = weak.lock()) handle_tray_click(*app, event);
    };
    return shell::create_tray(app, std::move(options));
}

void handle_tray_menu(const shell::App& app, const std::string& id) {
    if (id == kCloseToTrayItem) {
        // The menu has flipped the mark already: this is the new choice.
        const bool checked =
            shell::tray_item_checked(app, kTrayId, kCloseToTrayItem).value_or(true);
        close_to_tray = checked;
        // The settings are reloaded before saving, so fields other than close_to_tray keep their
        // stored values.
        Settings settings = load_settings(app);
        settings.close_to_tray = checked;
        save_settings(app, settings);
    } else if (id == "open") {
        show_main_window(app);
    } else if (id == "quit") {
        app.exit(0);
    }
}

void handle_tray_click(const shell::App& app, const shell::TrayIconEvent& event) {
    using Kind = shell::TrayIconEvent::Kind;
    if (event.kind == Kind::Click && event.button == shell::MouseButton::Left &&
        event.state == shell::ButtonState::Up) {
        show_main_window(app);
    }
}

}  // namespace zandrel
