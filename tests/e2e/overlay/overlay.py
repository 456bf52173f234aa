"""What the overlay's checks share: the client with the stand-in overlay page over the game
stand-in, its windows found from outside, clicks and the stacking order."""

import re
import time
import urllib.parse

import e2e
from e2e import check

EDIT_KEY = "ctrl+shift+grave"  # Ctrl+Shift+Backquote
PASS = 0.25  # the tracker's period


def site_host():
    return urllib.parse.urlsplit(e2e.site_url()).hostname


def wait_until(what, fn, timeout=10.0):
    return e2e.eventually(fn, what, timeout)


def window_info(window):
    return e2e.run(["xwininfo", "-id", str(window)], check_rc=False).stdout


def overlay_window(client):
    """The client's override-redirect window titled Zandrel."""
    def find():
        for w in e2e.search_windows(pid=client.pid, visible=False):
            info = window_info(w)
            if '"Zandrel"' in info and "Override Redirect State: yes" in info:
                return w
        return None
    return wait_until("the overlay window", find, 30)


def main_window(client):
    def find():
        for w in e2e.search_windows(pid=client.pid, visible=True):
            info = window_info(w)
            if '"Zandrel"' in info and "Override Redirect State: no" in info and \
                    e2e.geometry(w).width >= 1000:
                return w
        return None
    return wait_until("the main window", find, 30)


def toplevel_of(window):
    """The root's child holding a window (its window manager frame, or itself)."""
    while True:
        text = e2e.run(["xwininfo", "-children", "-id", str(window)]).stdout
        root = int(re.search(r"Root window id: (0x[0-9a-f]+)", text).group(1), 16)
        parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", text).group(1), 16)
        if parent == root:
            return window
        window = parent


def stacking():
    """The root's children, top first."""
    text = e2e.run(["xwininfo", "-root", "-children"]).stdout
    return [int(m, 16) for m in re.findall(r"^\s+(0x[0-9a-f]+)", text, re.M)]


def click(x, y):
    # mousemove --sync never returns when the pointer is already there.
    e2e.xdotool("mousemove", x, y)
    time.sleep(0.2)
    e2e.xdotool("click", 1)


def same_rect(a, b):
    return (a.x, a.y, a.width, a.height) == (b.x, b.y, b.width, b.height)


def over_game(overlay, game):
    g, o = e2e.geometry(game.window), e2e.geometry(overlay)
    return o.viewable and same_rect(o, g)


def start_with_game(t, overlay_calls=None, dashboard_calls=None):
    """The client with the stand-in overlay page (listening for the overlay events and making
    overlay_calls after loading), the game in front and the overlay over it."""
    if overlay_calls is not None:
        e2e.drop_page(site_host(), "/overlay.html", overlay_page(overlay_calls))
    if dashboard_calls is not None:
        e2e.drop_page(site_host(), "/dashboard.html",
                      e2e.standin_page("dashboard", calls=dashboard_calls))
    since = e2e.mark()
    client = t.start_client()
    e2e.wait_report(page="overlay", event="load", since=since, timeout=30)
    e2e.wait_report(page="dashboard", event="load", since=since, timeout=30)
    overlay = overlay_window(client)
    game = t.start_game(["--size", "800x600", "--pos", "300,200", "--colour", "206020"])
    e2e.activate(game.window)
    wait_until("the overlay over the game", lambda: over_game(overlay, game))
    return client, overlay, game


def overlay_page(calls):
    listener = """<script>
  for (const name of ["zandrel:edit", "zandrel:hotkey", "zandrel:game"]) {
    window.addEventListener(name, function (e) {
      zandrelStandin.report(name, { detail: e.detail === undefined ? null : e.detail });
    });
  }
  document.addEventListener("mousedown", function (e) {
    zandrelStandin.report("click", { x: e.clientX, y: e.clientY });
  });
  window.addEventListener("resize", function () {
    zandrelStandin.report("resize", { innerWidth: innerWidth, innerHeight: innerHeight });
  });
</script>"""
    return e2e.standin_page("overlay", body=listener, calls=calls,
                            style="html, body { height: 100%; background: transparent; }")


def check_hotkeys_released(when):
    """The page hotkey Ctrl+A and the edit hotkey no longer reach the overlay page."""
    since = e2e.mark()
    e2e.key("ctrl+a")
    e2e.key(EDIT_KEY)
    e2e.settle(4 * PASS)
    check(not e2e.find(since=since, page="overlay", event="zandrel:hotkey"),
          f"a page hotkey still fired {when}")
    check(not e2e.find(since=since, page="overlay", event="zandrel:edit"),
          f"the edit hotkey still fired {when}")
