/*
 * Builds the web views around the site: "page" at the dashboard, a "pair" window for the companion
 * host, and hidden, numbered popups for about: windows. Each view's navigation and new-window
 * callbacks hold a weak app handle. They refuse the request once the app is gone; otherwise they
 * route it to the guard functions below. A guard that leaves a window queues both its follow-up
 * and the close through app.post, so no window is closed inside its own navigation callback. Site
 * addresses come from site_origin, which is fatal on a bad configuration.
 */
#include "app/site_views.h"

#include <atomic>
#include <memory>

#include "app/login.h"
#include "app/main_window.h"
#include "app/sites.h"
#include "zandrel_config.h"

namespace zandrel {

// Listens in the capture phase, so it runs before the page's own handlers. The native menu
// survives only over editable fields or when text is selected; a right-click on plain, unselected
// text gets none.
const char* const kContextMenuBlocker = R"js(document.addEventListener("contextmenu", (event) => {
    const target = event.target;
    const editable = target instanceof Element &&
        target.closest('input, textarea, [contenteditable]:not([contenteditable="false"])') !== null;
    const selection = document.getSelection();
    const selected = selection ? selection.toString() : "";
    if (!editable && selected === "") event.preventDefault();
}, true);
)js";

// A start script can run before the document is parsed, so the style waits for DOMContentLoaded
// while loading. It attaches to documentElement when there is no head.
const char* const kScrollbarStyle = R"js((() => {
    const css = `*::-webkit-scrollbar { width: 8px; height: 8px; }
*::-webkit-scrollbar-thumb {
    background-color: rgb(120 120 130 / 0.3);
    border-radius: 8px;
    border: 2px solid transparent;
    background-clip: padding-box;
}
*::-webkit-scrollbar-thumb:hover { background-color: rgb(120 120 130 / 0.55); }
`;
    const apply = () => {
        const style = document.createElement("style");
        style.textContent = css;
        (document.head || document.documentElement).appendChild(style);
    };
    if (document.readyState === "loading") {
        document.addEventListener("DOMContentLoaded", apply, { once: true });
    } else {
        apply();
    }
})();
)js";

namespace {

std::string_view companion_host() {
    return zandrel::build::kCompanionHost;
}
constexpr shell::LogicalSize kPairSize{520, 760};

// Popup numbers: one per request for the life of the program, never reused.
struct PopupCounter {
    std::atomic<uint64_t> next{0};
};

// The counter becomes app-managed state on the first call. fetch_add returns the old value, so the
// first popup is "popup-0", the next "popup-1".
uint64_t take_popup_number(const shell::App& app) {
    auto counter = app.try_state<PopupCounter>();
    if (!counter) {
        // Made on first use; every caller is on the main thread.
        counter = std::make_shared<PopupCounter>();
        app.manage(counter);
    }
    return counter->next.fetch_add(1);
}

bool is_web_scheme(const std::string& scheme) {
    return scheme == "https" || scheme == "http";
}

// An address that does not parse ends the program through shell::fatal, so callers always get a
// URL.
shell::Url parse_site(const std::string& address) {
    auto url = shell::Url::parse(address);
    if (!url) shell::fatal("адрес сайта");
    return *url;
}

// Opens the companion address with the bridge injected. The companion's token message becomes a
// navigation to the site's /pair page, which guard_pair_navigation then catches.
void open_pair(const shell::App& app, const shell::Url& target) {
    const std::string site = site_origin(app.config(), "site");
    const std::string bridge = pairing_bridge(companion_host(), site);
    const shell::Url site_url = parse_site(site);

    shell::WindowOptions window;
    window.label = "pair";
    window.title = "Rust+";
    window.inner_size = kPairSize;

    shell::WebViewOptions view;
    view.label = "pair";
    view.url = target;
    view.init_scripts = {bridge};
    // The site URL is captured by value, so the guard compares against the origin read when the
    // window opened.
    view.on_navigation = [weak = shell::WeakApp(app), site_url](const shell::Url& to) {
        auto app = weak.lock();
        return app && guard_pair_navigation(*app, site_url, to);
    };
    (void)app.build_window(window, view);
}

// The popup starts hidden, at the position and size the opener asked for, and keeps the opener
// link. A failed build denies the request; otherwise the engine is handed the new label.
shell::NewWindowAnswer open_popup(const shell::App& app, const shell::Url& target,
                                  const shell::WindowFeatures& features) {
    const std::string label = "popup-" + std::to_string(take_popup_number(app));

    shell::WindowOptions window;
    window.label = label;
    window.position = features.position;
    window.inner_size = features.size;
    window.visible = false;

    shell::WebViewOptions view;
    view.label = label;
    view.url = target;
    view.opener = features.opener;
    // The label travels with the callback so the guard knows which popup to close.
    view.on_navigation = [weak = shell::WeakApp(app), label](const shell::Url& to) {
        auto app = weak.lock();
        return app && guard_popup_navigation(*app, label, to);
    };
    if (!app.build_window(window, view)) return shell::DenyWindow{};
    return shell::CreatedWindow{label};
}

}  // namespace

std::string pairing_bridge(std::string_view companion_host, std::string_view site) {
    std::string text;
    text += "if (location.hostname === \"";
    text += companion_host;
    text += "\") {\n";
    text += "    window.ReactNativeWebView = {\n";
    text += "        postMessage(message) {\n";
    text += "            const { Token } = JSON.parse(message);\n";
    text += "            location.replace(\"";
    text += site;
    text += "/pair#token=\" + encodeURIComponent(Token));\n";
    text += "        }\n";
    text += "    };\n";
    text += "}\n";
    return text;
}

shell::Status open_main_ui(shell::App& app) {
    // The dashboard sits at the configured site's origin plus "/dashboard".
    const shell::Url dashboard = parse_site(site_origin(app.config(), "site") + "/dashboard");

    shell::WebViewOptions page;
    page.label = "page";
    page.url = dashboard;
    page.init_scripts = {kContextMenuBlocker, kScrollbarStyle};
    // The handlers live as long as the view, which the application owns: weak handles.
    page.on_navigation = [weak = shell::WeakApp(app)](const shell::Url& target) {
        auto app = weak.lock();
        return app && guard_page_navigation(*app, target);
    };
    // When the app is gone, the request is denied without opening anything.
    page.on_new_window = [weak = shell::WeakApp(app)](
                             const shell::Url& target,
                             const shell::WindowFeatures& features) -> shell::NewWindowAnswer {
        auto app = weak.lock();
        if (!app) return shell::DenyWindow{};
        return handle_page_new_window(*app, target, features);
    };
    // The main window takes the page options by move.
    return build_main_window(app, std::move(page));
}

bool guard_page_navigation(const shell::App& app, const shell::Url& target) {
    return guard_sign_in_navigation(app, target);
}

shell::NewWindowAnswer handle_page_new_window(const shell::App& app, const shell::Url& target,
                                              const shell::WindowFeatures& features) {
    return open_new_window(app, target, features);
}

shell::NewWindowAnswer open_new_window(const shell::App& app, const shell::Url& target,
                                       const shell::WindowFeatures& features) {
    // A companion-host link never gets an engine window. An existing "pair" is focused, otherwise
    // one is opened, and the request is denied either way.
    const auto host = target.host();
    if (host && *host == companion_host()) {
        if (auto pair = app.window("pair")) {
            (void)pair->set_focus();
        } else {
            open_pair(app, target);
        }
        return shell::DenyWindow{};
    }
    const std::string scheme = target.scheme();
    // A URL without a scheme is denied.
    if (scheme.empty()) return shell::DenyWindow{};
    // about: URLs get an in-app popup, keeping the opener link to the page that asked for it.
    if (scheme == "about") return open_popup(app, target, features);
    // http and https go to the system browser and the engine's window is still denied. Any other
    // scheme is simply denied.
    if (is_web_scheme(scheme)) (void)app.open_url(target.href());
    return shell::DenyWindow{};
}

// The popup may stay on non-web addresses. Its first http or https navigation goes to the browser
// instead, is cancelled here, and the popup is closed afterwards.
bool guard_popup_navigation(const shell::App& app, const std::string& label,
                            const shell::Url& target) {
    if (!is_web_scheme(target.scheme())) return true;
    (void)app.open_url(target.href());
    close_window_later(app, label);
    return false;
}

bool guard_pair_navigation(const shell::App& app, const shell::Url& site,
                           const shell::Url& target) {
    // Anything outside the site's origin, companion pages included, proceeds. Reaching the site
    // (the bridge's /pair#token=… redirect) is cancelled here and replayed in "page".
    if (!target.origin().same_origin(site.origin())) return true;
    (void)app.post([app, target] { return_from_pairing(app, target); });
    close_window_later(app, "pair");
    return false;
}

void return_from_pairing(const shell::App& app, const shell::Url& address) {
    // Either window may be missing; each step is skipped on its own.
    if (auto page = app.webview("page")) (void)page->navigate(address);
    if (auto main = app.window("main")) (void)main->set_focus();
}

void close_window_later(const shell::App& app, const std::string& label) {
    (void)app.post([app, label] { close_window_by_label(app, label); });
}

void close_window_by_label(const shell::App& app, const std::string& label) {
    // Found by web-view label, since every window here shares its view's label; a missing one is
    // ignored.
    if (auto found = app.window_with_webview(label)) (void)found->first.close();
}

}  // namespace zandrel
