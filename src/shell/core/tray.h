/*
 * Plain data for a tray icon: menu entries of three kinds, mouse events on the icon, and the
 * options that set its icon, tooltip and menu and the callbacks for menu choices and icon events.
 */
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "shell/core/geometry.h"

namespace shell {

struct MenuEntry {
    enum class Kind { Item, Check, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string text;
    bool checked = false;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

struct TrayOptions {
    std::string id;
    Image icon;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    bool menu_on_left_click = true;
    std::function<void(const std::string& id)> on_menu;
    std::function<void(const TrayIconEvent& event)> on_icon;
};

}  // namespace shell
