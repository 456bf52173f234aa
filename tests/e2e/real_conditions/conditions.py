"""What the checks of this folder share: the client up with its dashboard, its windows found
from outside, the overlay page that reports what it gets, and the game under the overlay."""

import json
import time
import urllib.parse

import e2e

EDIT_KEY = "ctrl+shift+grave"  # Ctrl+Shift+Backquote, the default edit hotkey
PASS = 0.25  # the overlay tracker's period


def host_of(url):
    return urllib.parse.urlsplit(url).hostname


def site_host():
    return host_of(e2e.site_url())


def window_info(window):
    return e2e.run(["xwininfo", "-id", str(window)], check_rc=False).stdout


def client_window(client, title, override_redirect=False, visible=True, min_width=0):
    """The client's window of that title, found from outside."""
    want = "Override Redirect State: " + ("yes" if override_redirect else "no")

    def find():
        for w in e2e.search_windows(pid=client.pid, visible=visible):
            info = window_info(w)
            if f'"{title}"' in info and want in info and e2e.geometry(w).width >= min_width:
                return w
        return None
    return e2e.eventually(find, f"the client's window {title!r}", 30)


def main_window(client):
    return client_window(client, "Zandrel", min_width=1000)


def overlay_window(client):
    return client_window(client, "Zandrel", override_redirect=True, visible=False)


def mapped(window):
    try:
        return e2e.geometry(window).viewable
    except e2e.E2EFailure:  # destroyed
        return False


def start(t, env=None, timeout=40):
    """The client with its dashboard loaded: (process, load report)."""
    since = e2e.mark()
    client = t.start_client(env=env)
    load = e2e.wait_report(since=since, page="dashboard", event="load", timeout=timeout)
    return client, load


def site_page(path, page, body="", calls=None, host=None):
    """Serves a stand-in page at path of the site (or of host) from now on."""
    e2e.drop_page(host or site_host(), path, e2e.standin_page(page, body=body, calls=calls))


OVERLAY_LISTENERS = """<script>
  for (const name of ["zandrel:edit", "zandrel:hotkey"]) {
    window.addEventListener(name, function (e) {
      zandrelStandin.report(name, { detail: e.detail === undefined ? null : e.detail });
    });
  }
</script>"""


def overlay_page(body="", calls=None):
    """The overlay page: reports the overlay events, then body, then makes calls."""
    e2e.drop_page(site_host(), "/overlay.html",
                  e2e.standin_page("overlay", body=OVERLAY_LISTENERS + body, calls=calls,
                                   style="html, body { height: 100%; background: transparent; }"))


def over_game(overlay, game):
    g, o = e2e.geometry(game.window), e2e.geometry(overlay)
    return o.viewable and (o.x, o.y, o.width, o.height) == (g.x, g.y, g.width, g.height)


def start_with_game(t):
    """The client with the dropped overlay page loaded and the overlay over the game in front:
    (client, overlay window, game)."""
    since = e2e.mark()
    client = t.start_client()
    e2e.wait_report(since=since, page="overlay", event="load", timeout=40)
    e2e.wait_report(since=since, page="dashboard", event="load", timeout=40)
    overlay = overlay_window(client)
    game = t.start_game(["--size", "800x600", "--pos", "300,200", "--colour", "206020"])
    e2e.activate(game.window)
    e2e.eventually(lambda: over_game(overlay, game), "the overlay over the game")
    # The hotkeys are registered on the pass that shows the overlay.
    e2e.settle(2 * PASS)
    return client, overlay, game


def hold(keys, seconds):
    """Holds a combination down (the server repeats its key meanwhile), then lets it go."""
    e2e.xdotool("keydown", keys)
    try:
        time.sleep(seconds)
    finally:
        e2e.xdotool("keyup", keys)


def count(since, **fields):
    return len(e2e.find(since=since, **fields))


def settings_text():
    return e2e.read_config("settings.json")


def dumps(value):
    return json.dumps(value, ensure_ascii=False)
