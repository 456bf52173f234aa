"""The main window with its title bar and the site below it, the pairing window, popups, links
to the browser, and hiding to the tray, with the real client in the sandbox."""

import json
import shutil
import time

import e2e
from e2e import check

BAR = 28
DARK_BAR = (18, 18, 20)  # the bar's --bg
DARK_SITE = (20, 24, 31)  # the stand-in dashboard's background

# Points of the bar, from its left edge or (negative) its right edge, at mid height.
BACK_X, FORWARD_X = 24, 58
MAXIMIZE_X, CLOSE_X = -69, -23
# Pixels of the maximize button's 10 x 10 icon (origin 18, 9 in the 46 x 28 button) that only
# the restore icon strokes, and one that only the maximize icon strokes.
RESTORE_ONLY = ((4, 2), (7, 6))
MAXIMIZE_ONLY = ((9, 8),)

SITE_STYLE = "html, body { background: rgb(20 24 31); color: #fff; }"
REPORTERS = """<script>
addEventListener("pageshow", (e) => zandrelStandin.report("pageshow", {persisted: e.persisted}));
addEventListener("resize", () => zandrelStandin.report("resize",
    {innerWidth: innerWidth, innerHeight: innerHeight}));
</script>"""


def fresh_config():
    shutil.rmtree(e2e.config_dir(), ignore_errors=True)


def drop_site_page(path, page, body=""):
    host = e2e.site_url().split("://", 1)[1]
    e2e.drop_page(host, path, e2e.standin_page(page, body + REPORTERS, style=SITE_STYLE))


def start(t):
    """The client up with its dashboard painted: (process, main window, load report)."""
    since = e2e.mark()
    client = t.start_client()
    load = e2e.wait_report(since=since, page="dashboard", event="load", timeout=40)
    e2e.wait_report(since=since, page="dashboard", event="painted", timeout=20)
    window = wait_client_window(client, "Zandrel")
    return client, window, load


def named_windows(client, name, visible=True):
    """The client's normal windows of that title (its tray tooltip carries the name too)."""
    # xdotool does not combine --name with --pid: the pid is checked here.
    return [w for w in e2e.search_windows(name=e2e.exact(name), visible=visible)
            if e2e.window_pid(w) == client.pid
            and "NORMAL" in (e2e.xprop(w, "_NET_WM_WINDOW_TYPE") or "")]


def wait_client_window(client, name, timeout=20.0):
    found = []
    wait_until(lambda: found.extend(named_windows(client, name)) or found,
               f"a window {name!r} of the client", timeout)
    return found[0]


def bar_point(window, x):
    g = e2e.geometry(window)
    return (g.x + (x if x >= 0 else g.width + x), g.y + BAR // 2)


def click_bar(window, x, park=True):
    e2e.click_at(*bar_point(window, x))
    if park:
        park_pointer(window)


def park_pointer(window):
    """Off the bar, so no button shows its hover colours in a screenshot."""
    g = e2e.geometry(window)
    e2e.mouse_move(g.x + g.width // 2, g.y + g.height - 10)


def near(rgb, want, slack=4):
    return all(abs(a - b) <= slack for a, b in zip(rgb, want))


def bright(rgb):
    return max(rgb) > 70


def wait_until(condition, what, timeout=15.0):
    e2e.eventually(condition, what, timeout, interval=0.1)


def maximize_icon(t, name, window):
    """Which icon the maximize button shows: "maximize" or "restore"."""
    path = t.screenshot(name, window)
    width = e2e.geometry(window).width
    left, top = width + MAXIMIZE_X - 5, BAR // 2 - 5

    def lit(points):
        return [bright(e2e.pixel(path, left + x, top + y)) for x, y in points]

    restore, maximize = lit(RESTORE_ONLY), lit(MAXIMIZE_ONLY)
    if all(restore) and not any(maximize):
        return "restore"
    if all(maximize) and not any(restore):
        return "maximize"
    raise e2e.E2EFailure(f"the maximize button shows neither icon ({path})")


def is_maximized(window):
    state = e2e.xprop(window, "_NET_WM_STATE") or ""
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def mapped(window):
    try:
        return e2e.geometry(window).viewable
    except e2e.E2EFailure:  # destroyed
        return False


def client_windows(client):
    return set(e2e.search_windows(pid=client.pid))


# --- checks ----------------------------------------------------------------------------------------

def opens_undecorated_with_bar_over_dashboard(t):
    fresh_config()
    client, window, load = start(t)
    g = e2e.geometry(window)
    frame = e2e.geometry(window, frame=True)
    check((g.width, g.height) == (1440, 900), f"main is {g.width} x {g.height}")
    check((frame.width, frame.height) == (g.width, g.height), f"main has a frame: {frame}")
    check(load["href"] == e2e.site_url() + "/dashboard", f"page loaded {load['href']}")
    check((load["innerWidth"], load["innerHeight"]) == (1440, 900 - BAR),
          f"page is {load['innerWidth']} x {load['innerHeight']}")
    park_pointer(window)
    path = t.screenshot("main", window)
    bar_bg, site_bg = e2e.pixel(path, 720, 3), e2e.pixel(path, 720, BAR + 3)
    check(near(bar_bg, DARK_BAR), f"the bar's background is {bar_bg}")
    check(near(site_bg, DARK_SITE), f"the dashboard's background is {site_bg}")
    for name, x in (("back", BACK_X), ("close", 1440 + CLOSE_X)):
        rgb = e2e.pixel(path, x, BAR // 2)
        check(bright(rgb), f"no {name} icon in the bar at {x}: {rgb}")
    check(maximize_icon(t, "main-icon", window) == "maximize", "the bar starts with restore")


def resize_relays_both_views(t):
    fresh_config()
    drop_site_page("dashboard.html", "dashboard")
    client, window, _ = start(t)
    since = e2e.mark()
    e2e.resize(window, 1200, 800)
    e2e.wait_report(since=since, page="dashboard", event="resize", innerWidth=1200,
                    innerHeight=800 - BAR)
    park_pointer(window)
    shots = []

    # Both views repaint at their new size in frames of their own: wait for the whole picture.
    def relaid():
        shots.append(t.screenshot("resized", window))
        return (bright(e2e.pixel(shots[-1], 1200 + CLOSE_X, BAR // 2))
                and near(e2e.pixel(shots[-1], 600, 3), DARK_BAR)
                and near(e2e.pixel(shots[-1], 600, BAR + 3), DARK_SITE))

    try:
        wait_until(relaid, "the bar across the new width with its close icon at the right edge, "
                           "the page under it")
    except e2e.E2EFailure:
        path = shots[-1]
        print(f"last: bar {e2e.pixel(path, 600, 3)}, page {e2e.pixel(path, 600, BAR + 3)}, "
              f"close {e2e.pixel(path, 1200 + CLOSE_X, BAR // 2)}", flush=True)
        raise


def maximize_button_toggles_and_swaps_icon(t):
    fresh_config()
    client, window, _ = start(t)
    click_bar(window, MAXIMIZE_X)
    wait_until(lambda: is_maximized(window), "maximizing")
    wait_until(lambda: maximize_icon(t, "maximized", window) == "restore",
               "the restore icon after maximizing")
    click_bar(window, MAXIMIZE_X)
    wait_until(lambda: not is_maximized(window), "restoring")
    wait_until(lambda: maximize_icon(t, "restored", window) == "maximize",
               "the maximize icon after restoring")
    g = e2e.geometry(window)
    check((g.width, g.height) == (1440, 900), f"restored to {g.width} x {g.height}")


def back_and_forward_move_site_history(t):
    fresh_config()
    drop_site_page("dashboard.html", "dashboard", '<a id="next" href="/second">next</a>')
    drop_site_page("second.html", "second")
    client, window, load = start(t)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(window, load, "next"))
    e2e.wait_report(since=since, page="second", event="pageshow")
    for x, page in ((BACK_X, "dashboard"), (FORWARD_X, "second"), (BACK_X, "dashboard")):
        since = e2e.mark()
        click_bar(window, x)
        e2e.wait_report(since=since, page=page, event="pageshow")


def close_hides_to_tray_and_tray_shows(t):
    fresh_config()
    client, window, _ = start(t)
    before = client_windows(client)
    click_bar(window, CLOSE_X, park=False)
    wait_until(lambda: not mapped(window), "hiding main")
    check(client.alive(), f"the client ended on close ({client.popen.poll()})")
    icons = [w for w in client_windows(client) - {window} if e2e.geometry(w).width <= 64]
    check(len(icons) == 1, f"no single tray icon among the client's windows: {icons}")
    e2e.click_at(*e2e.geometry(icons[0]).centre())
    wait_until(lambda: mapped(window), "the tray bringing main back")
    park_pointer(window)
    check(client_windows(client) == before, "the client's windows changed")


def close_without_tray_exits_and_keeps_window_state(t):
    fresh_config()
    e2e.config_dir().mkdir(parents=True, exist_ok=True)
    (e2e.config_dir() / "settings.json").write_text('{"closeToTray":false,"editHotkey":null}')
    drop_site_page("dashboard.html", "dashboard")
    client, window, _ = start(t)
    since = e2e.mark()
    e2e.move(window, 120, 70)
    e2e.resize(window, 1300, 820)
    e2e.wait_report(since=since, page="dashboard", event="resize", innerWidth=1300)
    g = e2e.geometry(window)
    check((g.width, g.height) == (1300, 820), f"the window is {g}")
    click_bar(window, CLOSE_X, park=False)
    code = client.wait_exit()
    check(code == 0, f"the client ended with {code}: {client.errors()[-600:]}")

    text = e2e.read_config(".window-state.json")
    check(text is not None, "no .window-state.json")
    state = json.loads(text)
    check(set(state) == {"main"}, f"window state for {sorted(state)}")
    main = state["main"]
    saved = (main["x"], main["y"], main["width"], main["height"])
    check(saved == (g.x, g.y, g.width, g.height), f"saved {saved}, the window was {g}")

    client, window, _ = start(t)
    again = e2e.geometry(window)
    check((again.x, again.y, again.width, again.height) == saved,
          f"restored to {again}, saved {saved}")


def pairing_hands_the_token_to_the_site(t):
    fresh_config()
    client, window, load = start(t)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(window, load, "pair-link"))
    pair = wait_client_window(client, "Rust+")
    g = e2e.geometry(pair)
    check((g.width, g.height) == (520, 760), f"pair is {g.width} x {g.height}")
    sent = e2e.wait_report(since=since, page="companion-pair", event="send-token")
    check(sent["sent"] and json.loads(sent["text"]) == {"Token": "a b/c"},
          f"the companion page had no bridge or sent {sent}")
    want = e2e.site_url() + "/pair#token=a%20b%2Fc"
    e2e.wait_report(since=since, page="pair", event="load", href=want)
    wait_until(lambda: not named_windows(client, "Rust+", visible=False), "pair closing")
    wait_until(lambda: e2e.active_window() == window, "main taking the focus")
    check(not e2e.find(since=since, page="pair", event="load",
                       host=lambda h: h != e2e.site_url().split("://", 1)[1]),
          "the site's pairing page also loaded elsewhere")


def external_link_goes_to_the_browser(t):
    fresh_config()
    client, window, load = start(t)
    before = client_windows(client)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(window, load, "ext-link"))
    e2e.wait_browser(since=since, url="https://example.test/ext")
    time.sleep(0.5)  # a window made for the link would be mapped by now
    check(client_windows(client) == before, "a window opened for the link")
    check(not e2e.find(since=since, page="dashboard", event="load"), "the dashboard navigated")


def script_popup_goes_to_the_browser_and_closes(t):
    fresh_config()
    target = "https://example.test/from-popup"
    drop_site_page("dashboard.html", "dashboard", f"""
<button id="popup" type="button">popup</button>
<script>
document.getElementById("popup").addEventListener("click", () => {{
    const w = window.open("about:blank");
    zandrelStandin.report("popup", {{opened: w !== null}});
    if (!w) return;
    w.location = "{target}";
    const poll = setInterval(() => {{
        if (!w.closed) return;
        clearInterval(poll);
        zandrelStandin.report("popup-closed");
    }}, 50);
}});
</script>""")
    client, window, load = start(t)
    before = client_windows(client)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(window, load, "popup"))
    e2e.wait_report(since=since, page="dashboard", event="popup", opened=True)
    e2e.wait_browser(since=since, url=target)
    e2e.wait_report(since=since, page="dashboard", event="popup-closed")
    check(client_windows(client) == before, "a window was left behind")


e2e.run_e2e_test(opens_undecorated_with_bar_over_dashboard, resize_relays_both_views,
                 maximize_button_toggles_and_swaps_icon, back_and_forward_move_site_history,
                 close_hides_to_tray_and_tray_shows,
                 close_without_tray_exits_and_keeps_window_state,
                 pairing_hands_the_token_to_the_site, external_link_goes_to_the_browser,
                 script_popup_goes_to_the_browser_and_closes)
