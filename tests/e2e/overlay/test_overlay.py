"""The overlay over the game stand-in, its commands, edit mode and hotkeys, with the real client.

Run through scripts/sandbox.sh (ctest -L e2e does): --client PATH --game PATH.
"""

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


def overlay_covers_the_game_without_focus_and_passes_clicks(t):
    since = e2e.mark()
    client, overlay, game = start_with_game(t, overlay_calls=[])
    e2e.wait_report(since=since, page="overlay", event="zandrel:game")
    t.screenshot("over-game")

    # The page itself is laid out at the game's size, not only the X window.
    g = e2e.geometry(game.window)
    e2e.wait_report(since=since, page="overlay", event="resize", innerWidth=g.width,
                    innerHeight=g.height)

    # Exactly over the client area, above the game's frame.
    check(same_rect(e2e.geometry(overlay), e2e.geometry(game.window)),
          f"overlay {e2e.geometry(overlay)} is not over the game {e2e.geometry(game.window)}")
    order = stacking()
    check(order.index(overlay) < order.index(toplevel_of(game.window)),
          "the overlay is below the game")

    # The game keeps the focus while the tracker runs its passes.
    since = e2e.mark()
    e2e.settle(4 * PASS)
    check(e2e.active_window() == game.window, f"active window {e2e.active_window()}")
    check(not e2e.find(e2e.GAME, since, event="focus-out", pid=game.pid),
          "the game lost the focus")
    check(not e2e.find(since=since, page="overlay", event="focus"), "the overlay took the focus")

    # Click-through: the click at the centre reaches the game.
    since = e2e.mark()
    click(*e2e.geometry(game.window).centre())
    e2e.wait_game(since=since, event="button", pid=game.pid)
    e2e.settle(2 * PASS)
    check(not e2e.find(since=since, page="overlay", event="click"), "the overlay took the click")


def overlay_commands_are_answered_only_in_the_overlay(t):
    calls = [["set_hotkeys", {"hotkeys": [["Ctrl+KeyA", 7], {"accelerator": "F5", "id": -3}]}],
             ["set_edit_mode", {"on": False}],
             ["set_hotkeys", {"hotkeys": [["Ctrl+KeyA", 7], ["Ctrl+KeyA", 8]]}],
             ["set_edit_mode", {"on": 1}]]
    since = e2e.mark()
    start_with_game(t, overlay_calls=calls, dashboard_calls=calls[:2])

    def answer(page, cmd, args):
        return e2e.wait_report(since=since, page=page, event="call", cmd=cmd,
                               args=lambda a: a == args)

    for cmd, args in calls[:2]:
        got = answer("overlay", cmd, args)
        check(got["ok"] and got["value"] is None, f"overlay {cmd}: {got}")
        got = answer("dashboard", cmd, args)
        want = f"Command {cmd} not allowed by ACL"
        check(not got["ok"] and got["error"] == want, f"dashboard {cmd}: {got}, want {want!r}")
    got = answer("overlay", *calls[2])
    check(not got["ok"] and got["error"] == "duplicate hotkey", f"duplicate: {got}")
    got = answer("overlay", *calls[3])
    want = ("invalid args `on` for command `set_edit_mode`: invalid type: integer `1`, "
            "expected a boolean")
    check(not got["ok"] and got["error"] == want, f"bad on: {got}")


def edit_hotkey_switches_edit_mode(t):
    client, overlay, game = start_with_game(t, overlay_calls=[])
    e2e.settle(2 * PASS)  # the edit hotkey is registered on the pass that shows the overlay

    since = e2e.mark()
    e2e.key(EDIT_KEY)
    got = e2e.wait_report(since=since, page="overlay", event="zandrel:edit")
    check(got["detail"] is True, f"edit event {got}")
    e2e.settle(2 * PASS)  # edit mode stays on while the overlay is in front
    check(e2e.geometry(overlay).viewable, "the overlay was hidden in edit mode")
    t.screenshot("edit-mode")

    # The overlay takes the click now.
    since = e2e.mark()
    x, y = e2e.geometry(game.window).centre()
    click(x, y)
    e2e.wait_report(since=since, page="overlay", event="click")
    e2e.settle(PASS)
    check(not e2e.find(e2e.GAME, since, event="button", pid=game.pid), "the game got the click")

    # Pressed again: edit mode ends and the game gets the focus back.
    since = e2e.mark()
    e2e.key(EDIT_KEY)
    got = e2e.wait_report(since=since, page="overlay", event="zandrel:edit")
    check(got["detail"] is False, f"edit event {got}")
    wait_until("the game in front again", lambda: e2e.active_window() == game.window)
    since = e2e.mark()
    click(x, y)
    e2e.wait_game(since=since, event="button", pid=game.pid)


def page_hotkeys_reach_the_overlay_page(t):
    calls = [["set_hotkeys", {"hotkeys": [["Ctrl+KeyA", 7], ["Alt+F5", -3], ["Ctrl+Numpad1", 0]]}]]
    since = e2e.mark()
    client, overlay, game = start_with_game(t, overlay_calls=calls)
    e2e.wait_report(since=since, page="overlay", event="call", cmd="set_hotkeys", ok=True)
    e2e.settle(3 * PASS)

    # KP_End is the keypad's 1 key with NumLock off.
    for keys, id_ in (("ctrl+a", 7), ("alt+F5", -3), ("ctrl+KP_End", 0)):
        since = e2e.mark()
        e2e.key(keys)
        got = e2e.wait_report(since=since, page="overlay", event="zandrel:hotkey")
        check(got["detail"] == {"id": id_}, f"{keys}: {got}")
    # A grabbed key does not reach the game.
    check(not e2e.find(e2e.GAME, since, event="key", pid=game.pid,
                       predicate=lambda r: r.get("keysym") in ("a", "F5", "KP_End")),
          "the game saw a hotkey")


def page_hotkeys_work_with_numlock_on(t):
    calls = [["set_hotkeys", {"hotkeys": [["Ctrl+KeyA", 7], ["Ctrl+Numpad1", 1]]}]]
    since = e2e.mark()
    client, overlay, game = start_with_game(t, overlay_calls=calls)
    e2e.wait_report(since=since, page="overlay", event="call", cmd="set_hotkeys", ok=True)
    e2e.settle(3 * PASS)
    e2e.xdotool("key", "Num_Lock")
    try:
        for keys, id_ in (("ctrl+a", 7), ("ctrl+KP_1", 1)):
            since = e2e.mark()
            e2e.xdotool("key", keys)  # without --clearmodifiers, which would clear NumLock
            got = e2e.wait_report(since=since, page="overlay", event="zandrel:hotkey", timeout=5)
            check(got["detail"] == {"id": id_}, f"{keys} with NumLock on: {got}")
    finally:
        e2e.xdotool("key", "Num_Lock")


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


def another_window_hides_the_overlay_and_releases_its_grabs(t):
    calls = [["set_hotkeys", {"hotkeys": [["Ctrl+KeyA", 7]]}]]
    client, overlay, game = start_with_game(t, overlay_calls=calls)
    e2e.settle(3 * PASS)

    main = main_window(client)
    e2e.activate(main)
    started = time.monotonic()
    wait_until("the overlay hidden", lambda: not e2e.geometry(overlay).viewable, 5)
    hidden_after = time.monotonic() - started
    print(f"overlay hidden {hidden_after:.2f} s after the switch", flush=True)

    # Released in the pass that hid the overlay: the keys reach the window in front instead.
    check_hotkeys_released("after the switch")

    # Back to the game: the overlay and its hotkeys return.
    e2e.activate(game.window)
    wait_until("the overlay over the game again", lambda: over_game(overlay, game))
    e2e.settle(PASS)
    since = e2e.mark()
    e2e.key("ctrl+a")
    e2e.wait_report(since=since, page="overlay", event="zandrel:hotkey")
    # Shown again, it still lets clicks through.
    since = e2e.mark()
    click(*e2e.geometry(game.window).centre())
    e2e.wait_game(since=since, event="button", pid=game.pid)


def overlay_follows_the_game_and_hides_when_it_closes(t):
    calls = [["set_hotkeys", {"hotkeys": [["Ctrl+KeyA", 7]]}]]
    since = e2e.mark()
    client, overlay, game = start_with_game(t, overlay_calls=calls)
    e2e.wait_report(since=since, page="overlay", event="call", cmd="set_hotkeys", ok=True)
    e2e.settle(3 * PASS)

    # Moved, then resized: the overlay is laid over the client area again.
    e2e.move(game.window, 700, 350)
    wait_until("the overlay over the moved game", lambda: over_game(overlay, game), 5)
    e2e.resize(game.window, 640, 360)
    wait_until("the overlay over the resized game", lambda: over_game(overlay, game), 5)
    since = e2e.mark()
    e2e.key("ctrl+a")
    e2e.wait_report(since=since, page="overlay", event="zandrel:hotkey")

    # Closed: the overlay hides and every grab is released.
    game.stop()
    wait_until("the overlay hidden", lambda: not e2e.geometry(overlay).viewable, 5)
    e2e.settle(PASS)
    check_hotkeys_released("after the game closed")


def minimizing_main_hides_page_and_restoring_shows_it(t):
    since = e2e.mark()
    client = t.start_client()
    e2e.wait_report(since=since, page="dashboard", event="load", timeout=30)
    main = main_window(client)
    e2e.settle(2 * PASS)

    since = e2e.mark()
    e2e.xdotool("windowminimize", "--sync", main)
    e2e.wait_report(since=since, page="dashboard", event="visibilitychange",
                    visibility="hidden")
    since = e2e.mark()
    e2e.activate(main)
    e2e.wait_report(since=since, page="dashboard", event="visibilitychange",
                    visibility="visible")


e2e.run_e2e_test(overlay_covers_the_game_without_focus_and_passes_clicks,
                 overlay_commands_are_answered_only_in_the_overlay,
                 edit_hotkey_switches_edit_mode,
                 page_hotkeys_reach_the_overlay_page,
                 page_hotkeys_work_with_numlock_on,
                 another_window_hides_the_overlay_and_releases_its_grabs,
                 overlay_follows_the_game_and_hides_when_it_closes,
                 minimizing_main_hides_page_and_restoring_shows_it)
