// A test program on the GTK back end and the shell's core, for test_smoke.py in the sandbox:
// one undecorated window with a local title strip ("bar", from the asset scheme) and a remote
// page ("page", over HTTPS) laid out by bounds; commands with grants by origin; a navigation
// rule; a new-window handler that denies or creates a hidden popup. Everything the program
// sees is a JSON line on standard output.
//
//   smoke SITE_URL [PAGE_URL]   (e.g. https://zandrel.test; the page is SITE_URL/smoke/page.html
//                               unless PAGE_URL is given)

#include <brotli/encode.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "shell/core/app.h"
#include "shell/gtk/gtk_backend.h"

namespace {

using shell::Json;

// The bar's height in logical pixels; layout() turns it into device pixels with the window's scale
// factor, while setup() uses it unscaled for the first bounds.
constexpr uint32_t kBarHeight = 40;  // logical pixels

// Reds and blues a screenshot can tell apart.
constexpr const char* kBarPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>smoke bar</title>
<style>html, body { margin: 0; height: 100%; background: rgb(200, 30, 30); overflow: hidden; }
.strip { height: 100%; }</style></head>
<body><div class="strip" id="strip" data-shell-drag-region></div>
<script>
const report = (event, detail) =>
  window.__shell_invoke('smoke_report', Object.assign({view: 'bar', event}, detail || {}));
const size = () => ({width: innerWidth, height: innerHeight});
addEventListener('resize', () => report('resize', size()));
addEventListener('load', async () => {
  const answer = {};
  try { answer.echo = await window.__shell_invoke('smoke_echo', {from: 'bar'}); }
  catch (e) { answer.echo_error = String(e); }
  try { answer.local = await window.__shell_invoke('smoke_local_only'); }
  catch (e) { answer.local_error = String(e); }
  try {
    answer.bytes = await window.__shell_invoke('smoke_bytes', new Uint8Array([1, 2, 3, 250]));
  } catch (e) { answer.bytes_error = String(e); }
  try { answer.later = await window.__shell_invoke('smoke_later', {n: 7}); }
  catch (e) { answer.later_error = String(e); }
  const missing = await fetch('app://localhost/missing.txt').then(r => r.status, e => String(e));
  report('load', Object.assign({href: location.href, missing, answer}, size()));
  requestAnimationFrame(() => requestAnimationFrame(() => report('painted', size())));
});
</script></body></html>
)HTML";

// Compresses the bar page for the asset table. It sizes the buffer to
// BrotliEncoderMaxCompressedSize, lets the encoder lower `size` to the bytes it actually wrote,
// then trims to that. A failed compression is fatal, because the asset table could not hold the
// page without it.
std::vector<uint8_t> brotli(std::string_view text) {
    std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                               text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                               out.data())) {
        shell::fatal("cannot compress the local page");
    }
    out.resize(size);
    return out;
}

// One JSON line per thing seen; tasks on other threads print too.
void emit(Json line) {
    // One mutex shared by every caller, so a line from the smoke_later worker thread and one from
    // the main thread cannot mix inside a line.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // An indent of -1 keeps each object on one line. The replace handler substitutes invalid UTF-8
    // instead of throwing. std::endl flushes, so a reader on the pipe sees each line as soon as it
    // is written.
    std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

// Splits the main window's inner size into the bar on top and the page below it. It runs once from
// setup() and again on each Resized event of "main".
void layout(const shell::Window& window) {
    auto size = window.inner_size();
    // An unknown or zero size produces no bounds and no layout line.
    if (!size || size->width == 0 || size->height == 0) return;
    const double scale = window.scale_factor().value_or(1);
    // Converts the logical bar height to device pixels, rounded to the nearest pixel. At scale
    // 1.25, 40 * 1.25 + 0.5 = 50.5, which truncates to 50. The min() caps it at the window height,
    // so `size->height - bar` below cannot wrap.
    uint32_t bar = std::min(size->height, uint32_t(kBarHeight * scale + 0.5));
    auto app = window.app();
    // A webview that does not exist yet is skipped, and the result of set_bounds is discarded.
    if (auto view = app.webview("bar")) (void)view->set_bounds({{0, 0}, {size->width, bar}});
    if (auto view = app.webview("page")) {
        (void)view->set_bounds({{0, int32_t(bar)}, {size->width, size->height - bar}});
    }
    emit({{"event", "layout"}, {"width", size->width}, {"height", size->height}, {"bar", bar}});
}

shell::GrantTable grants(const std::string& site) {
    auto remote = shell::UrlPattern::compile(site + "/*");
    if (!remote) shell::fatal("bad site address " + site);
    // Each CommandGrant here uses a single wildcard entry for both of its list fields.
    const std::vector<std::string> any{"*"};
    shell::CommandGrant local_grant{any, any, shell::LocalOrigin{}};
    shell::CommandGrant site_grant{any, any, shell::RemoteOrigin{*remote}};
    shell::GrantTable table;
    for (const char* both :
         {"smoke_echo", "smoke_report", "smoke_bytes", "smoke_later", "smoke_eval"}) {
        table.allowed[both] = {local_grant, site_grant};
    }
    table.allowed["smoke_local_only"] = {local_grant};
    for (const char* window :
         {"plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"}) {
        table.allowed[window] = {local_grant};
    }
    return table;
}

// Returns true when the command is one of the smoke commands and has been answered, or will be
// answered later. Any other name returns false without touching the responder.
bool handle(shell::InvokeRequest& request) {
    const auto& command = request.command;
    // A byte body, such as the bar's Uint8Array, yields null args. Otherwise the body is taken as
    // Json.
    const Json args = request.has_bytes_body() ? Json(nullptr) : std::get<Json>(request.body);
    if (command == "smoke_report") {
        // The page's object is echoed back with "from" set to the request's webview label. This
        // overwrites any "from" the page itself sent.
        Json line = args;
        line["from"] = request.webview_label;
        emit(line);
        request.responder.resolve(nullptr);
    } else if (command == "smoke_echo") {
        request.responder.resolve(
            {{"args", args}, {"webview", request.webview_label}, {"window", request.window_label}});
    } else if (command == "smoke_local_only") {
        request.responder.resolve("local");
    } else if (command == "smoke_bytes") {
        // A JSON body produces an empty list. The bar's [1, 2, 3, 250] comes back as {"bytes": [1,
        // 2, 3, 250]}.
        const auto* bytes = std::get_if<shell::Bytes>(&request.body);
        Json list = Json::array();
        if (bytes) {
            for (auto b : *bytes) list.push_back(b);
        }
        request.responder.resolve({{"bytes", list}});
    } else if (command == "smoke_later") {
        // Answered from a worker thread, a while later.
        request.app->spawn_task([responder = request.responder, args] {
            // The task captures copies of the responder and args, so it can answer after handle()
            // has already returned true. The bar's {n: 7} comes back as {"later": {"n": 7}} after
            // about 50 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            responder.resolve({{"later", args}});
        });
    } else if (command == "smoke_eval") {
        // The value is written as a JSON literal, so {"value": "hi"} becomes window.__smoke_eval =
        // "hi", and a missing value becomes null. The && guard skips the report on a page without
        // __zreport.
        const std::string script = "window.__smoke_eval = " + args.value("value", Json()).dump() +
                                   "; window.__zreport && window.__zreport('eval', {value: "
                                   "window.__smoke_eval});";
        // The caller is answered with null whether or not "page" exists or the eval succeeded.
        if (auto page = request.app->webview("page")) (void)page->eval(script);
        request.responder.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

// Logs every new-window request and denies any target whose scheme is not about. An about: target
// gets a hidden window and a webview sharing one label: popup-0, popup-1, and so on. Each new
// webview loads the target and keeps the opener.
shell::NewWindowAnswer new_window(shell::App app, int& popups, const shell::Url& target,
                                  const shell::WindowFeatures& features) {
    emit({{"event", "new-window"},
          {"url", target.href()},
          {"opener", features.opener.webview_label}});
    if (target.scheme() != "about") return shell::DenyWindow{};
    shell::WindowOptions window;
    // The counter advances before the build, so a failed popup still uses up its number.
    window.label = "popup-" + std::to_string(popups++);
    window.title = "smoke popup";
    window.visible = false;
    shell::WebViewOptions view;
    view.label = window.label;
    view.url = target;
    view.opener = features.opener;
    // A failed build is reported as its own line and then denied.
    if (auto built = app.build_window(window, view); !built) {
        emit({{"event", "popup-failed"}, {"error", built.error().message}});
        return shell::DenyWindow{};
    }
    emit({{"event", "popup-created"}, {"label", window.label}});
    // Names the created window for the shell.
    return shell::CreatedWindow{window.label};
}

// Builds the undecorated 800x600 "main" window, then attaches the remote "page" and the local
// "bar" as child webviews. Any failure returns that error at once, and the remaining children are
// not added.
shell::Status setup(shell::App& app, const std::string& site, const std::string& page_address) {
    shell::WindowOptions options;
    options.label = "main";
    options.title = "Zandrel smoke";
    options.inner_size = shell::LogicalSize{800, 600};
    options.min_inner_size = shell::LogicalSize{400, 300};
    options.decorations = false;
    auto main = app.build_window(options);
    if (!main) return main.error();

    auto page_url = shell::Url::parse(page_address);
    if (!page_url) return shell::fail("bad page address " + page_address);
    shell::WebViewOptions page;
    page.label = "page";
    page.url = *page_url;
    page.init_scripts = {"window.__smoke_start = 'main frame only';"};
    page.on_navigation = [](const shell::Url& target) {
        // Every navigation of the page is logged. Only the path /smoke/forbidden.html is refused,
        // and that holds on any host.
        const bool allow = target.path() != "/smoke/forbidden.html";
        emit({{"event", "navigation"}, {"url", target.href()}, {"allowed", allow}});
        return allow;
    };
    // The counter lives in a shared_ptr, so every copy of this handler shares one count and popup
    // labels stay distinct.
    page.on_new_window = [app, popups = std::make_shared<int>(0)](
                             const shell::Url& target, const shell::WindowFeatures& features) {
        return new_window(app, *popups, target, features);
    };
    // The first bounds are unscaled: the page at y = 40 with a height of 560 below a 40-pixel
    // strip. layout() replaces them at the end of setup().
    auto attached = main->add_child(page, {0, double(kBarHeight)}, {800, 600 - kBarHeight});
    if (!attached) return attached.error();

    shell::WebViewOptions bar;
    bar.label = "bar";
    // The bar is served from the asset table under "/smoke.html", the key used in main().
    bar.url = shell::local_url("/smoke.html");
    attached = main->add_child(bar, {0, 0}, {800, double(kBarHeight)});
    if (!attached) return attached.error();
    layout(*main);
    return shell::ok();
}

}  // namespace

// SITE_URL and PAGE_URL both have defaults, so running the program with no arguments still works.
int main(int argc, char** argv) {
    const std::string site = argc > 1 ? argv[1] : "https://zandrel.test";
    const std::string page = argc > 2 ? argv[2] : site + "/smoke/page.html";
    std::error_code ec;
    shell::gtk::GtkSettings settings;
    // Beside the client, in the build folder.
    settings.webext_dir =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "webext";
    settings.data_name = "smoke";
    auto backend = shell::gtk::make_gtk_backend(argc, argv, std::move(settings));
    if (!backend) {
        std::fprintf(stderr, "smoke: %s\n", backend.error().message.c_str());
        return 1;
    }
    shell::Builder builder(std::move(*backend));
    builder.invoke_handler(handle)
        .on_window_event([closes_seen = std::make_shared<bool>(false)](const shell::Window& window,
                                                                       shell::WindowEvent& event) {
            if (auto* resized = std::get_if<shell::event::Resized>(&event)) {
                emit({{"event", "resized"},
                      {"window", window.label()},
                      {"width", resized->size.width},
                      {"height", resized->size.height}});
                // Only "main" is laid out again; popups have no bar or page to place.
                if (window.label() == "main") layout(window);
            } else if (auto* close = std::get_if<shell::event::CloseRequested>(&event)) {
                // The first close is refused; a moment later the program closes the window
                // itself, and that one goes through.
                const bool refuse = window.label() == "main" && !*closes_seen;
                *closes_seen = true;
                // Only the first close request on "main" is refused. closes_seen is set on every
                // close request, so the delayed window.close() and any later request go through.
                if (refuse) {
                    close->refuse();
                    (void)window.app().post_delayed(std::chrono::milliseconds(500), [window] {
                        emit({{"event", "closing"}});
                        (void)window.close();
                    });
                }
                emit({{"event", "close-requested"},
                      {"window", window.label()},
                      {"refused", refuse}});
            } else if (std::holds_alternative<shell::event::Destroyed>(event)) {
                emit({{"event", "destroyed"}, {"window", window.label()}});
                // Destroying "main" ends the program with status 0. A destroyed popup only logs.
                if (window.label() == "main") window.app().exit(0);
            }
        })
        .setup([site, page](shell::App& app) { return setup(app, site, page); });

    // Compressed once and kept static, so the bytes outlive the context that refers to them. The
    // table entry also records the uncompressed size.
    static const std::vector<uint8_t> compressed = brotli(kBarPage);
    shell::AppContext context;
    context.config.identifier = "app.zandrel.smoke";
    context.config.product_name = "smoke";
    context.assets =
        shell::AssetTable({{"/smoke.html", compressed, std::string_view(kBarPage).size()}});
    context.grants = grants(site);
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "smoke: %s\n", app.error().message.c_str());
        return 1;
    }
    return shell::run(*app);
}
