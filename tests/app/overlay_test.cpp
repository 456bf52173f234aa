// The overlay window, its state, its commands and the shortcut handler on the simulated back end.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/overlay.h"
#include "app/overlay_tracker.h"
#include "app/settings.h"
#include "app/site_views.h"
#include "app/sites.h"
#include "sim/sim.h"

namespace {

using shell::Json;
using shell::KeyCombination;

// A game window handle and its process id; add_game puts them on the simulated desktop.
constexpr shell::NativeWindow kGame = 900;
constexpr uint32_t kGamePid = 4242;

// Throws on text that does not parse, so a typo in a test table stops the test instead of
// comparing against nothing.
KeyCombination combo(const char* text) {
    auto parsed = shell::parse_shortcut(text);
    if (!parsed) throw std::runtime_error(std::string("unparsed ") + text);
    return *parsed;
}

class OverlayTest : public ::testing::Test {
  protected:
    // ASSERT in a helper returns only from the helper, so after a failed build the calling test
    // goes on running.
    void create() { ASSERT_TRUE(zandrel::create_overlay_window(app, site)); }

    // at throws if the overlay was never built, so this only works after create.
    shell::NativeWindow overlay() { return sim.windows.at("overlay").native; }
    // Copies the state out while the lock is held, so each call is a snapshot and no lock stays
    // taken between assertions.
    zandrel::OverlayState state() { return *zandrel::get_overlay_state(app)->lock(); }
    sim::SimDesktop& desktop() { return *sim.desktop; }

    // A call from the overlay page or the site page, at their real origins.
    sim::Answer from_overlay(const std::string& command, Json args) {
        return sim.invoke("overlay", *shell::Url::parse(site + "/overlay"), command, args);
    }
    sim::Answer from_page(const std::string& command, Json args = Json::object()) {
        return sim.invoke("page", *shell::Url::parse(site + "/dashboard"), command, args);
    }

    // Keeps the scripts run in the overlay that name the event in single quotes, so 'zandrel:edit'
    // does not also match 'zandrel:hotkey' dispatches.
    std::vector<std::string> overlay_events(const std::string& event) {
        std::vector<std::string> out;
        for (const auto& script : sim.scripts("overlay")) {
            if (script.find("'" + event + "'") != std::string::npos) out.push_back(script);
        }
        return out;
    }
    size_t count_calls(const std::string& call) {
        return std::count(desktop().calls.begin(), desktop().calls.end(), call);
    }

    // Places the game window for the given process and records that process's executable path; the
    // window is not in the foreground until a test puts it there.
    void add_game() {
        desktop().windows[kGame] = {kGamePid, shell::Rect{100, 50, 1380, 770}};
        desktop().images[kGamePid] = "C:\\Games\\Rust\\RustClient.exe";
    }
    // One tracker pass, then a pump, so the work the pass posts to the main thread, such as
    // registering shortcuts, runs before the test looks.
    void pass() {
        zandrel::track_overlay(app, desktop(), tracker);
        sim.pump();
    }

    // Reads the raw bytes so tests can compare the exact JSON text, key order included.
    std::string settings_file() {
        std::ifstream in(*zandrel::settings_path(app), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    sim::SimApp p = sim::make_program();
    sim::SimBackend& sim = *p.sim;
    shell::App& app = p.app;
    const std::string site = zandrel::site_origin(app.config(), "site");
    zandrel::TrackerState tracker;
};

TEST_F(OverlayTest, BuildsAHiddenClickThroughWindowAtTheOverlayPage) {
    create();
    const auto& window = sim.windows.at("overlay");
    EXPECT_EQ(window.options.title, "Zandrel");
    EXPECT_TRUE(window.options.transparent);
    EXPECT_FALSE(window.options.decorations);
    EXPECT_TRUE(window.options.always_on_top);
    EXPECT_TRUE(window.options.skip_taskbar);
    EXPECT_FALSE(window.options.shadow);
    EXPECT_FALSE(window.options.resizable);
    EXPECT_FALSE(window.options.visible);
    EXPECT_FALSE(window.options.focused);
    // No size or position is given at build time.
    EXPECT_FALSE(window.options.inner_size);
    EXPECT_FALSE(window.options.position);
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.focused);

    const auto& view = sim.webviews.at("overlay");
    EXPECT_EQ(view.window, "overlay");
    EXPECT_EQ(view.url, site + "/overlay");
    EXPECT_TRUE(view.options.transparent);
    EXPECT_FALSE(view.options.focused);
    EXPECT_FALSE(view.options.hardware_acceleration);
    // The program's one start script; the shell's services add their own page scripts after it.
    const auto& scripts = view.options.init_scripts;
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.front(), zandrel::kContextMenuBlocker);
    EXPECT_EQ(std::count(scripts.begin(), scripts.end(), zandrel::kContextMenuBlocker), 1);

    // Restyled and made click-through, never shown or activated.
    const auto native = overlay();
    // Exactly two desktop calls, in this order: the restyle, then click-through on.
    EXPECT_EQ(desktop().calls,
              (std::vector<std::string>{"overlay_style " + std::to_string(native),
                                        "click_through " + std::to_string(native) + " on"}));
    EXPECT_TRUE(desktop().windows.at(native).click_through);
    EXPECT_FALSE(desktop().windows.at(native).visible);

    // Fresh state: the default edit hotkey, no game, no overlay rectangle, no page hotkeys and no
    // script run in the overlay yet.
    const auto s = state();
    EXPECT_EQ(s.overlay_window, native);
    EXPECT_EQ(s.edit_hotkey, combo("Ctrl+Shift+Backquote"));
    EXPECT_FALSE(s.edit_mode);
    EXPECT_FALSE(s.game_window);
    EXPECT_FALSE(s.overlay_rect);
    EXPECT_TRUE(s.hotkeys.empty());
    EXPECT_TRUE(sim.scripts("overlay").empty());
}

TEST_F(OverlayTest, AFailedBuildIsReturnedAndLeavesNoState) {
    // The back end refuses to build the overlay window; no state may be managed then, so
    // get_overlay_state answers null.
    sim.fail_window.insert("overlay");
    EXPECT_FALSE(zandrel::create_overlay_window(app, site));
    EXPECT_FALSE(zandrel::get_overlay_state(app));
}

TEST_F(OverlayTest, NavigationStaysOnTheOverlayPage) {
    create();
    // Allowed: the exact path /overlay, optionally under /ru or /en, with any query or fragment,
    // and with the default port written out. Refused: a trailing slash, another locale, another
    // case, other paths, another scheme, port, host or subdomain, and non-web schemes.
    const struct {
        std::string url;
        bool allowed;
    } cases[] = {
        {site + "/overlay", true},
        {site + "/ru/overlay", true},
        {site + "/en/overlay", true},
        {site + "/overlay?x=1#top", true},
        {site + ":443/overlay", true},
        {site + "/overlay/", false},
        {site + "/de/overlay", false},
        {site + "/Overlay", false},
        {site + "/dashboard", false},
        {site + "/", false},
        {"http://zandrel.test/overlay", false},
        {"https://zandrel.test:8443/overlay", false},
        {"https://other.test/overlay", false},
        {"https://sub.zandrel.test/overlay", false},
        {"about:blank", false},
        {"data:text/html,<p>overlay</p>", false},
    };
    for (const auto& c : cases) {
        // navigate_from_page answers whether the navigation handler let the load through.
        EXPECT_EQ(sim.navigate_from_page("overlay", c.url), c.allowed) << c.url;
    }
    // Nothing else happens on a refusal.
    EXPECT_TRUE(sim.opened_urls.empty());
}

TEST_F(OverlayTest, EditHotkeyComesFromTheSettingsWithItsFallback) {
    // Shift alone does not satisfy the rule; empty or unparsable text also falls back to the
    // default.
    const struct {
        std::optional<std::string> saved;
        const char* in_force;
    } cases[] = {
        {std::nullopt, "Ctrl+Shift+Backquote"},
        {"Alt+KeyE", "Alt+KeyE"},
        {"Ctrl+Alt+F5", "Ctrl+Alt+F5"},
        {"Shift+KeyA", "Ctrl+Shift+Backquote"},  // refused by the rule
        {"", "Ctrl+Shift+Backquote"},
        {"Ctrl+Control", "Ctrl+Shift+Backquote"},
    };
    for (const auto& c : cases) {
        // Each case gets its own program, so one case's saved settings and overlay state never
        // reach the next.
        auto fresh = sim::make_program();
        if (c.saved) zandrel::save_edit_hotkey(fresh.app, c.saved);
        ASSERT_TRUE(zandrel::create_overlay_window(
            fresh.app, zandrel::site_origin(fresh.app.config(), "site")));
        EXPECT_EQ(zandrel::get_overlay_state(fresh.app)->lock()->edit_hotkey, combo(c.in_force))
            << c.saved.value_or("(none)");
        // The saved text is left as it was.
        EXPECT_EQ(zandrel::load_settings(fresh.app).edit_hotkey, c.saved);
    }
}

TEST_F(OverlayTest, RefusedSavedEditHotkeyLeavesTheDefaultInForce) {
    zandrel::save_edit_hotkey(app, "Shift+KeyA");
    create();
    EXPECT_EQ(state().edit_hotkey, combo("Ctrl+Shift+Backquote"));
    // The file keeps the refused text next to the closeToTray default.
    EXPECT_EQ(settings_file(), R"({"closeToTray":true,"editHotkey":"Shift+KeyA"})");

    // The text test passes (it differs from the saved text); the combinations do not.
    auto answer =
        from_overlay("set_hotkeys", {{"hotkeys", Json::parse(R"([["Ctrl+Shift+Backquote",1]])")}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json("duplicate hotkey"));
    // The saved text itself is refused by the rule.
    answer = from_overlay("set_hotkeys", {{"hotkeys", Json::parse(R"([["Shift+KeyA",1]])")}});
    EXPECT_EQ(answer.value, Json("hotkey not allowed"));
    // Neither refused call changed the page hotkey list.
    EXPECT_TRUE(state().hotkeys.empty());
}

TEST_F(OverlayTest, SetHotkeysReplacesTheListOrLeavesIt) {
    create();
    auto set = [&](const char* list) {
        return from_overlay("set_hotkeys", {{"hotkeys", Json::parse(list)}});
    };
    // Both entry forms are taken, a two-element array and an object with accelerator and id;
    // negative ids are kept.
    auto ok = set(R"([["Ctrl+KeyA",7],{"accelerator":"F5","id":-3}])");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.value, Json(nullptr));
    const std::vector<zandrel::PageHotkey> first{{combo("Ctrl+KeyA"), 7}, {combo("F5"), -3}};
    EXPECT_EQ(state().hotkeys, first);

    // Builds thirteen entries from Alt+KeyA to Alt+KeyM, each with its letter's character code as
    // id, for example ["Alt+KeyA",65].
    std::string thirteen = "[";
    for (char c = 'A'; c < 'A' + 13; ++c) {
        thirteen +=
            std::string(c == 'A' ? "" : ",") + "[\"Alt+Key" + c + "\"," + std::to_string(c) + "]";
    }
    thirteen += "]";
    const struct {
        std::string list;
        const char* error;
    } failures[] = {
        {thirteen, "too many hotkeys"},
        {R"([["Ctrl+KeyB",1],["Ctrl+Shift+Backquote",2]])", "hotkey not allowed"},
        {R"([["Ctrl+KeyB",1],["Shift+KeyB",2]])", "hotkey not allowed"},
        {R"([["Ctrl+KeyB",1],["Ctrl+KeyB",2]])", "duplicate hotkey"},
        {R"([["Alt+F4",1]])", "hotkey not allowed"},
    };
    // Each refusal leaves the earlier list whole, even when the new list starts with valid
    // entries, so the list is checked before it replaces anything. Refused here: too many entries,
    // the edit hotkey in force, a combination the rule refuses, a repeated combination, and
    // Alt+F4.
    for (const auto& f : failures) {
        auto answer = set(f.list.c_str());
        EXPECT_FALSE(answer.ok) << f.list;
        EXPECT_EQ(answer.value, Json(f.error)) << f.list;
        EXPECT_EQ(state().hotkeys, first) << f.list;
    }

    // An empty list is accepted and clears the page hotkeys.
    EXPECT_TRUE(set("[]").ok);
    EXPECT_TRUE(state().hotkeys.empty());
    // set_hotkeys registers nothing itself.
    EXPECT_TRUE(sim.shortcut_log.empty());
}

TEST_F(OverlayTest, OverlayCommandsAreRefusedToTheSitePage) {
    // The main UI gives the site page its web view; the refusals come from the shell's ACL before
    // any command runs.
    ASSERT_TRUE(zandrel::open_main_ui(app));
    create();
    auto answer = from_page("set_hotkeys", {{"hotkeys", Json::array()}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json("Command set_hotkeys not allowed by ACL"));
    answer = from_page("set_edit_mode", {{"on", true}});
    EXPECT_EQ(answer.value, Json("Command set_edit_mode not allowed by ACL"));
    EXPECT_FALSE(state().edit_mode);
    // And the site page's own commands are refused to the overlay.
    answer = from_overlay("set_edit_hotkey", {{"accelerator", "Alt+KeyE"}});
    EXPECT_EQ(answer.value, Json("Command set_edit_hotkey not allowed by ACL"));
    answer = from_overlay("get_edit_hotkey", Json::object());
    EXPECT_EQ(answer.value, Json("Command get_edit_hotkey not allowed by ACL"));
}

TEST_F(OverlayTest, SetEditModeTwiceSendsOneEvent) {
    create();
    // The overlay's handle as text, as it appears in the desktop call log.
    const auto n = std::to_string(overlay());
    desktop().calls.clear();
    // The second call with the same value changes nothing, so there is one event and one set of
    // desktop calls.
    for (int i = 0; i < 2; ++i) {
        auto answer = from_overlay("set_edit_mode", {{"on", true}});
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, Json(nullptr));
    }
    EXPECT_EQ(overlay_events("zandrel:edit"),
              std::vector<std::string>{
                  "window.dispatchEvent(new CustomEvent('zandrel:edit', { detail: true }))"});
    // Turning on: click-through off, show, then topmost, then the overlay takes the foreground.
    EXPECT_EQ(desktop().calls, (std::vector<std::string>{"click_through " + n + " off", "show " + n,
                                                         "place_topmost " + n, "foreground " + n}));
    EXPECT_TRUE(state().edit_mode);
    EXPECT_EQ(desktop().foreground_window, overlay());

    // Off: click-through again; no game known, so no focus change; the overlay stays shown.
    desktop().calls.clear();
    EXPECT_TRUE(from_overlay("set_edit_mode", {{"on", false}}).ok);
    EXPECT_EQ(desktop().calls, std::vector<std::string>{"click_through " + n + " on"});
    EXPECT_EQ(overlay_events("zandrel:edit").back(),
              "window.dispatchEvent(new CustomEvent('zandrel:edit', { detail: false }))");
    EXPECT_FALSE(state().edit_mode);
}

TEST_F(OverlayTest, EditHotkeyToggleGivesTheForegroundBackToTheGame) {
    create();
    add_game();
    desktop().foreground_window = kGame;
    pass();  // the game is seen in front and the edit hotkey registered
    ASSERT_EQ(state().game_window, kGame);
    const auto edit = combo("Ctrl+Shift+Backquote");

    sim.press(edit);
    EXPECT_TRUE(state().edit_mode);
    EXPECT_EQ(desktop().foreground_window, overlay());

    desktop().calls.clear();
    // A release of the edit hotkey is ignored: no state change and no desktop call.
    sim.press(edit, shell::ShortcutState::Released);
    EXPECT_TRUE(state().edit_mode);
    EXPECT_TRUE(desktop().calls.empty());

    // The second press turns edit mode off, restores click-through and gives the foreground back
    // to the known game.
    sim.press(edit);
    EXPECT_FALSE(state().edit_mode);
    EXPECT_EQ(desktop().foreground_window, kGame);
    EXPECT_EQ(desktop().calls,
              (std::vector<std::string>{"click_through " + std::to_string(overlay()) + " on",
                                        "foreground " + std::to_string(kGame)}));
    EXPECT_EQ(overlay_events("zandrel:edit").size(), 2u);
}

TEST_F(OverlayTest, PageHotkeyPressSendsItsIdAndAReleaseNothing) {
    create();
    add_game();
    // Ids pass through as given: -3 and the largest 64-bit value, which a double could not hold
    // exactly, appear verbatim in the event.
    ASSERT_TRUE(
        from_overlay("set_hotkeys",
                     {{"hotkeys", Json::parse(R"([["Ctrl+KeyA",-3],["F5",9223372036854775807]])")}})
            .ok);
    // set_hotkeys registers nothing itself, so the tracker pass with the game in front comes
    // before any press.
    desktop().foreground_window = kGame;
    pass();

    sim.press(combo("Ctrl+KeyA"));
    sim.press(combo("Ctrl+KeyA"), shell::ShortcutState::Released);
    sim.press(combo("F5"));
    EXPECT_EQ(overlay_events("zandrel:hotkey"),
              (std::vector<std::string>{
                  "window.dispatchEvent(new CustomEvent('zandrel:hotkey', { detail: { id: -3 } }))",
                  "window.dispatchEvent(new CustomEvent('zandrel:hotkey', { detail: { id: "
                  "9223372036854775807 } }))"}));

    // A combination that is neither the edit hotkey nor a page hotkey does nothing.
    const auto scripts = sim.scripts("overlay").size();
    // Called directly rather than through the simulator's key press, so it reaches the handler
    // whether or not the combination is registered.
    zandrel::on_global_shortcut(app, combo("Alt+KeyQ"), shell::ShortcutState::Pressed);
    EXPECT_EQ(sim.scripts("overlay").size(), scripts);
    EXPECT_FALSE(state().edit_mode);
}

TEST_F(OverlayTest, SetEditHotkeyChecksSavesAndStoresTheDefaultAsNull) {
    // closeToTray is saved as false first, so the file shows that set_edit_hotkey rewrites only
    // editHotkey.
    zandrel::Settings stored;
    stored.close_to_tray = false;
    zandrel::save_settings(app, stored);
    create();
    ASSERT_TRUE(from_overlay("set_hotkeys", {{"hotkeys", Json::parse(R"([["Ctrl+KeyA",1]])")}}).ok);

    auto answer = from_page("set_edit_hotkey", {{"accelerator", "Shift+KeyA"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json("hotkey not allowed"));
    answer = from_page("set_edit_hotkey", {{"accelerator", "Ctrl+KeyA"}});
    EXPECT_EQ(answer.value, Json("duplicate hotkey"));
    // The refusals wrote nothing; editHotkey is null because save_settings stored the default.
    EXPECT_EQ(settings_file(), R"({"closeToTray":false,"editHotkey":null})");
    EXPECT_EQ(state().edit_hotkey, combo("Ctrl+Shift+Backquote"));

    answer = from_page("set_edit_hotkey", {{"accelerator", "Alt+KeyE"}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, Json(nullptr));
    EXPECT_EQ(state().edit_hotkey, combo("Alt+KeyE"));
    EXPECT_EQ(settings_file(), R"({"closeToTray":false,"editHotkey":"Alt+KeyE"})");
    EXPECT_EQ(from_page("get_edit_hotkey").value, Json("Alt+KeyE"));
    // Now the saved text is the one a page hotkey may not use.
    answer = from_overlay("set_hotkeys", {{"hotkeys", Json::parse(R"([["Alt+KeyE",1]])")}});
    EXPECT_EQ(answer.value, Json("hotkey not allowed"));

    // Null, an absent key and the default text all store null.
    for (Json args : {Json{{"accelerator", nullptr}}, Json::object(), Json(nullptr),
                      Json{{"accelerator", "Ctrl+Shift+Backquote"}}}) {
        // Each round first sets Alt+KeyE, so that the form under test is a real change back to the
        // default; a null argument object counts as an absent key.
        ASSERT_TRUE(from_page("set_edit_hotkey", {{"accelerator", "Alt+KeyE"}}).ok);
        answer = from_page("set_edit_hotkey", args);
        EXPECT_TRUE(answer.ok) << args;
        EXPECT_EQ(state().edit_hotkey, combo("Ctrl+Shift+Backquote")) << args;
        EXPECT_EQ(settings_file(), R"({"closeToTray":false,"editHotkey":null})") << args;
    }
}

TEST_F(OverlayTest, EditHotkeyChosenBeforeTheOverlayIsPickedUpByIt) {
    // With no overlay yet, the hotkey is still checked by the rule and saved, and create later
    // reads it from the file.
    auto answer = from_page("set_edit_hotkey", {{"accelerator", "Alt+KeyE"}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(zandrel::load_settings(app).edit_hotkey, "Alt+KeyE");
    EXPECT_EQ(from_page("set_edit_hotkey", {{"accelerator", "KeyE"}}).value,
              Json("hotkey not allowed"));
    create();
    EXPECT_EQ(state().edit_hotkey, combo("Alt+KeyE"));
}

TEST_F(OverlayTest, GetEditHotkeyAnswersTheSavedTextOrTheDefault) {
    // Reading the hotkey does not create the settings file.
    EXPECT_FALSE(std::filesystem::exists(*zandrel::settings_path(app)));
    EXPECT_EQ(from_page("get_edit_hotkey").value, Json("Ctrl+Shift+Backquote"));
    EXPECT_FALSE(std::filesystem::exists(*zandrel::settings_path(app)));
    zandrel::save_edit_hotkey(app, "Alt+KeyE");
    EXPECT_EQ(from_page("get_edit_hotkey").value, Json("Alt+KeyE"));
    // Unchecked: a text the rule refuses comes back as it is.
    zandrel::save_edit_hotkey(app, "Shift+KeyA");
    auto answer = from_page("get_edit_hotkey", {{"ignored", 1}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, Json("Shift+KeyA"));
    // An unreadable file gives the default.
    std::ofstream(*zandrel::settings_path(app), std::ios::trunc) << "{\"editHotkey\":5}";
    EXPECT_EQ(from_page("get_edit_hotkey").value, Json("Ctrl+Shift+Backquote"));
}

// An exception thrown while the lock is held poisons it. After that, every operation that touches
// the overlay state must raise FatalError carrying the guard's name instead of running.
TEST_F(OverlayTest, APoisonedLockIsFatal) {
    create();
    auto overlay_state = zandrel::get_overlay_state(app);
    try {
        auto held = overlay_state->lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    // Each operation reaches the lock by its own path: a mode change, a key press, both setters
    // and a tracker pass.
    for (auto& operation : std::vector<std::function<void()>>{
             [&] { zandrel::set_edit_mode(app, true, true); },
             [&] {
                 zandrel::on_global_shortcut(app, combo("Ctrl+KeyA"),
                                             shell::ShortcutState::Pressed);
             },
             [&] { (void)zandrel::set_edit_hotkey(app, std::nullopt); },
             [&] { (void)zandrel::set_hotkeys(app, {}); },
             [&] { zandrel::track_overlay(app, desktop(), tracker); },
         }) {
        try {
            operation();
            ADD_FAILURE() << "no fatal error";
        } catch (const shell::FatalError& error) {
            EXPECT_STREQ(error.what(), "состояние оверлея");
        }
    }
}

}  // namespace
