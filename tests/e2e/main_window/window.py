"""What the main window's checks share: the client up with its dashboard, its windows found from
outside, the title bar's points and colours."""

import shutil

import e2e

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


def start(t, env=None):
    """The client up with its dashboard painted: (process, main window, load report)."""
    since = e2e.mark()
    client = t.start_client(env=env)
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
