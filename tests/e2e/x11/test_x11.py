"""The back end's X11 pieces on the sandbox's display, apart from the client: global hot keys,
the desktop layer the overlay and its tracker use, the tray icon and the single-instance socket.
Each check drives x11_check (a line-per-request driver over those pieces) and looks at the
result from outside: with xdotool, xwininfo, xprop and the game stand-in's reports.

    scripts/sandbox.sh -- python3 test_x11.py --game PATH --check PATH/x11_check
"""

import json
import os
import pathlib
import queue
import re
import shutil
import signal
import socket
import stat
import subprocess
import threading
import time

import e2e
from e2e import check

CONTROL, SHIFT, LOCK, MOD1, MOD2 = 4, 1, 2, 8, 16


class Driver:
    """One x11_check process; looks like an e2e Process to the harness (stop, name, err_path)."""

    def __init__(self, t, *args):
        path = check_path(t)
        self.name = "x11_check"
        logs = e2e.sandbox_dir() / "logs"
        logs.mkdir(exist_ok=True)
        self.err_path = logs / f"x11_check-{time.monotonic_ns()}.err"
        with open(self.err_path, "wb") as err:
            self.popen = subprocess.Popen([path, *args], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=err, text=True, bufsize=1)
        self.pid = self.popen.pid
        self.lines = queue.Queue()
        self.events = []
        self.replies = {}
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()
        t.processes.append(self)
        ready = self.wait_event(lambda e: e.get("event") == "ready", timeout=20)
        check(ready["pid"] == self.pid, f"the driver reported pid {ready['pid']}")

    def _read(self):
        for line in self.popen.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def _take(self, deadline):
        try:
            line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return False
        check(line is not None, f"x11_check ended ({self.popen.poll()}): {self.errors()[-800:]}")
        if "event" in line:
            self.events.append(line)
            return True
        self.replies[line.get("id")] = line
        return True

    def call(self, op, timeout=20.0, **args):
        """The reply to one request: {"ok": bool, "value" | "error"}."""
        self.next_id += 1
        ident = self.next_id
        self.popen.stdin.write(json.dumps({"id": ident, "op": op, **args}) + "\n")
        self.popen.stdin.flush()
        deadline = time.monotonic() + e2e.scaled(timeout)
        while ident not in self.replies:
            check(self._take(deadline), f"no answer to {op} {args} within {timeout:g} s")
        return self.replies.pop(ident)

    def ok(self, op, **args):
        reply = self.call(op, **args)
        check(reply["ok"], f"{op} {args} failed: {reply.get('error')}")
        return reply["value"]

    def desktop(self, call, **args):
        return self.call("desktop", call=call, **args)

    def value(self, call, **args):
        return self.ok("desktop", call=call, **args)

    def mark(self):
        self.drain()
        return len(self.events)

    def drain(self):
        while self._take(time.monotonic()):
            pass

    def wait_event(self, predicate, since=0, timeout=10.0, what="event"):
        deadline = time.monotonic() + e2e.scaled(timeout)
        while True:
            for e in self.events[since:]:
                if predicate(e):
                    return e
            if not self._take(deadline) and time.monotonic() >= deadline:
                raise e2e.E2EFailure(f"no {what} within {timeout:g} s; events since: "
                                     f"{self.events[since:][-8:]}")

    def events_since(self, since, kind):
        self.drain()
        return [e for e in self.events[since:] if e.get("event") == kind]

    def errors(self):
        return self.err_path.read_text("utf-8", "replace")

    def alive(self):
        return self.popen.poll() is None

    def stop(self, timeout=5.0):
        # The driver ends when its input closes.
        return e2e.stop_popen(self.popen, self.popen.stdin.close, timeout)


def check_path(t):
    args = list(t.args)
    check("--check" in args, "pass --check PATH of x11_check")
    return args[args.index("--check") + 1]


eventually = e2e.eventually


def click_at(x, y, button=1):
    # Without --sync: xdotool waits for a motion forever when the pointer is there already.
    # The server handles the fake motion before the fake press all the same.
    e2e.xdotool("mousemove", x, y, "click", button)


def rect_of(g):
    return {"left": g.x, "top": g.y, "right": g.x + g.width, "bottom": g.y + g.height}


def xwininfo(window):
    return e2e.run(["xwininfo", "-id", str(window)]).stdout


def root_size():
    text = e2e.run(["xwininfo", "-root"]).stdout
    return (int(re.search(r"Width: (\d+)", text).group(1)),
            int(re.search(r"Height: (\d+)", text).group(1)))


def shortcut_events(d, since):
    return [(e["combination"]["id"], e["state"]) for e in d.events_since(since, "shortcut")]


def press(d, keys, combination):
    """Presses keys (xdotool names or keycodes) and waits for the press and the release of the
    combination; fails when anything else was reported in between."""
    since = d.mark()
    e2e.xdotool("key", keys)
    d.wait_event(lambda e: e.get("event") == "shortcut" and e["state"] == "released",
                 since, what=f"release of {keys}")
    got = shortcut_events(d, since)
    check(got == [(combination["id"], "pressed"), (combination["id"], "released")],
          f"{keys}: reported {got}, wanted the press and release of {combination}")


def set_locks(d, caps, num):
    """Turns CapsLock and NumLock on or off as asked, and checks the server agrees."""
    state = d.ok("lock_state")
    if bool(state & LOCK) != caps:
        e2e.xdotool("key", "Caps_Lock")
    if bool(state & MOD2) != num:
        e2e.xdotool("key", "Num_Lock")
    want = (LOCK if caps else 0) | (MOD2 if num else 0)
    eventually(lambda: (d.ok("lock_state") & (LOCK | MOD2)) == want,
               f"locked modifiers {want}")


# --- hot keys ------------------------------------------------------------------------------------

def hot_keys_report_presses_whatever_the_locks(t):
    d = Driver(t)
    edit = d.ok("parse", accel="Ctrl+Shift+Backquote")
    d.ok("grab", accel="Ctrl+Shift+Backquote")
    for caps, num in ((False, False), (True, False), (False, True), (True, True)):
        set_locks(d, caps, num)
        press(d, "ctrl+shift+grave", edit)
    set_locks(d, False, False)

    # A near miss is not the hot key: its press reports nothing before the real one's.
    since = d.mark()
    e2e.xdotool("key", "ctrl+grave")
    e2e.xdotool("key", "ctrl+shift+grave")
    d.wait_event(lambda e: e.get("event") == "shortcut", since, what="the hot key")
    got = shortcut_events(d, since)
    check(got[0] == (edit["id"], "pressed"), f"ctrl+grave was reported: {got}")


def hot_keys_of_the_whole_vocabulary(t):
    d = Driver(t)
    z, seven = d.ok("keycode", keysym="z"), d.ok("keycode", keysym="7")
    kp0, kp9 = d.ok("keycode", keysym="KP_Insert"), d.ok("keycode", keysym="KP_Prior")
    f5 = d.ok("keycode", keysym="F5")
    # F13..F24 are the keys named FK13..FK24, whatever keysyms the keymap puts on them.
    xkb = e2e.run(["xkbcomp", os.environ["DISPLAY"], "-"]).stdout
    fk = {n: int(re.search(rf"<FK{n}>\s*=\s*(\d+);", xkb).group(1)) for n in (13, 24)}
    cases = [
        ("Ctrl+Alt+KeyZ", f"ctrl+alt+{z}", (False, False)),
        ("Alt+Digit7", f"alt+{seven}", (False, False)),
        ("F5", str(f5), (False, False)),
        ("Shift+F13", f"shift+{fk[13]}", (False, False)),
        ("F24", str(fk[24]), (True, True)),
        ("Ctrl+Numpad0", f"ctrl+{kp0}", (False, False)),
        ("Ctrl+Numpad0", f"ctrl+{kp0}", (False, True)),
        ("Ctrl+Alt+Shift+Numpad9", f"ctrl+alt+shift+{kp9}", (False, True)),
    ]
    grabbed = set()
    for accel, keys, (caps, num) in cases:
        combination = d.ok("parse", accel=accel)
        if accel not in grabbed:
            d.ok("grab", accel=accel)
            grabbed.add(accel)
        set_locks(d, caps, num)
        press(d, keys, combination)
    set_locks(d, False, False)
    reply = d.call("grab", accel="Ctrl+Alt+KeyZ")
    check(not reply["ok"], "a second grab of the same hot key succeeded")


def hot_key_held_elsewhere_fails_and_leaves_nothing(t):
    d = Driver(t)
    grave = d.ok("keycode", keysym="grave")
    wanted = CONTROL | SHIFT
    # The other client holds only the NumLock variant: the first two of ours succeed first.
    d.ok("other_grab", keycode=grave, modifiers=wanted | MOD2)
    reply = d.call("grab", accel="Ctrl+Shift+Backquote")
    check(not reply["ok"], "the grab succeeded although another client holds a variant")
    check("BadAccess" in reply["error"], f"the error does not say why: {reply['error']}")
    # Ours were given back: the other client can take every remaining variant.
    for variant in (0, LOCK, LOCK | MOD2):
        d.ok("other_grab", keycode=grave, modifiers=wanted | variant)
    for variant in (0, LOCK, MOD2, LOCK | MOD2):
        d.ok("other_ungrab", keycode=grave, modifiers=wanted | variant)

    edit = d.ok("parse", accel="Ctrl+Shift+Backquote")
    d.ok("grab", accel="Ctrl+Shift+Backquote")
    press(d, "ctrl+shift+grave", edit)
    d.ok("ungrab", accel="Ctrl+Shift+Backquote")
    check(not d.call("ungrab", accel="Ctrl+Shift+Backquote")["ok"], "a second ungrab succeeded")
    reply = d.call("other_grab", keycode=grave, modifiers=wanted)
    check(reply["ok"], f"the ungrabbed key is still held: {reply.get('error')}")
    d.ok("other_ungrab", keycode=grave, modifiers=wanted)

    # Ungrabbed, its press reports nothing before the next hot key's.
    other = d.ok("parse", accel="Ctrl+Alt+KeyZ")
    d.ok("grab", accel="Ctrl+Alt+KeyZ")
    since = d.mark()
    e2e.xdotool("key", "ctrl+shift+grave")
    e2e.xdotool("key", "ctrl+alt+z")
    d.wait_event(lambda e: e.get("event") == "shortcut", since, what="Ctrl+Alt+KeyZ")
    got = shortcut_events(d, since)
    check(got[0] == (other["id"], "pressed"), f"an ungrabbed key was reported: {got}")


# --- the desktop layer ---------------------------------------------------------------------------

def start_game(t, x=200, y=150, width=640, height=480):
    game = t.start_game(["--pos", f"{x},{y}", "--size", f"{width}x{height}"])
    eventually(lambda: e2e.geometry(game.window).viewable, "the game's window is viewable")
    e2e.activate(game.window)
    return game


def window_queries_match_the_server(t):
    d = Driver(t)
    game = start_game(t)
    for step in ("placed", "moved"):
        g = e2e.geometry(game.window)
        check(d.value("client_rect_on_screen", window=game.window) == rect_of(g),
              f"{step}: client rect {d.value('client_rect_on_screen', window=game.window)} "
              f"is not xwininfo's {g}")
        f = e2e.geometry(game.window, frame=True)
        check(f.width > g.width and f.height > g.height, f"no frame around the game: {f}")
        check(d.value("frame_rect", window=game.window) == rect_of(f),
              f"{step}: frame {d.value('frame_rect', window=game.window)} is not {f}")
        e2e.move(game.window, 420, 300)
    width, height = root_size()
    check(d.value("nearest_monitor", window=game.window) ==
          {"left": 0, "top": 0, "right": width, "bottom": height}, "not the one monitor")
    check(d.value("is_visible", window=game.window) is True, "the game is not visible")
    check(d.value("is_minimized", window=game.window) is False, "the game is minimized")
    e2e.xdotool("windowminimize", "--sync", game.window)
    # The window manager sets the state after the unmap that --sync waits for.
    eventually(lambda: d.value("is_minimized", window=game.window) is True,
               "minimized, not reported")
    check(d.value("is_visible", window=game.window) is True, "a minimized window is visible")

    pid = d.value("process_id", window=game.window)
    check(pid == game.pid, f"process id {pid}, the game's is {game.pid}")
    image = d.value("process_image", pid=pid)
    check(image.endswith("/rustclient.exe") and os.path.samefile(image, t.game_path),
          f"the game's image is {image!r}")

    # A window without _NET_WM_PID: the server knows its client.
    bare = d.ok("bare_window", override_redirect=True)
    check(e2e.window_pid(bare) is None, "the bare window has _NET_WM_PID")
    check(d.value("process_id", window=bare) == d.pid, "the X server's client pid not used")
    check(d.value("is_visible", window=bare) is True, "a mapped unmanaged window is not visible")
    hidden = d.ok("bare_window", override_redirect=True, map=False)
    check(d.value("is_visible", window=hidden) is False, "an unmapped window is visible")


def x_server_pid():
    display = os.environ["DISPLAY"].lstrip(":").split(".")[0]
    return int(pathlib.Path(f"/tmp/.X{display}-lock").read_text().strip())


def known_facts_need_no_server_and_changes_are_seen(t):
    d = Driver(t)
    game = start_game(t)
    eventually(lambda: d.value("foreground") == game.window, "the game in front")

    def ask(timeout=20.0):
        window = {"window": game.window}
        questions = [("foreground", {}), ("process_id", window),
                     ("process_image", {"pid": game.pid}), ("client_rect_on_screen", window),
                     ("frame_rect", window), ("is_visible", window), ("is_minimized", window),
                     ("nearest_monitor", window)]
        answers = {}
        for call, args in questions:
            reply = d.call("desktop", timeout=timeout, call=call, **args)
            answers[call] = reply.get("value", reply.get("error"))
        return answers

    known = ask()
    # Nothing changed: every answer comes from what the driver already knows, so a stopped
    # server answers nothing and is not needed.
    server = x_server_pid()
    os.kill(server, signal.SIGSTOP)
    try:
        again = ask(timeout=5)
    finally:
        os.kill(server, signal.SIGCONT)
    check(again == known, f"answers changed with nothing changed: {known} then {again}")

    # Each change is seen by the next question.
    other = t.start_game(["--pos", "900,500", "--size", "300x200", "--colour", "802020"])
    e2e.activate(other.window)
    check(d.value("foreground") == other.window, "the second window's activation is not seen")
    check(d.value("process_id", window=other.window) == other.pid, "the second window's pid")
    e2e.activate(game.window)
    check(d.value("foreground") == game.window, "the game's activation is not seen")
    e2e.resize(game.window, 500, 400)
    check(d.value("client_rect_on_screen", window=game.window) ==
          rect_of(e2e.geometry(game.window)), "the new size is not seen")
    other.stop()
    eventually(lambda: not d.desktop("client_rect_on_screen", window=other.window)["ok"],
               "the closed window still has a rectangle")
    reply = d.desktop("frame_rect", window=other.window)
    check(not reply["ok"] and re.search(r"BadWindow", reply["error"]),
          f"the closed window answered {reply}")


def monitors_are_read_again_after_a_randr_change(t):
    d = Driver(t)
    game = start_game(t, x=1100, y=300, width=400, height=300)
    width, height = root_size()
    check(d.value("nearest_monitor", window=game.window) ==
          {"left": 0, "top": 0, "right": width, "bottom": height}, "not the whole screen")
    half = width // 2
    # Two monitors on the one output; a monitor change of its own raises no RandR event, the
    # output switched off and on again does.
    e2e.run(["xrandr", "--setmonitor", "left", f"{half}/1x{height}/1+0+0", "screen"])
    e2e.run(["xrandr", "--setmonitor", "right", f"{half}/1x{height}/1+{half}+0", "none"])
    try:
        # Xvfb refuses the smaller screen that --off asks for after it has switched it off.
        e2e.run(["xrandr", "--output", "screen", "--off"], check_rc=False)
        e2e.run(["xrandr", "--output", "screen", "--auto"])
        right = {"left": half, "top": 0, "right": width, "bottom": height}
        eventually(lambda: d.value("nearest_monitor", window=game.window) == right,
                   "the right-hand monitor after the change")
    finally:
        e2e.run(["xrandr", "--delmonitor", "left"], check_rc=False)
        e2e.run(["xrandr", "--delmonitor", "right"], check_rc=False)
        e2e.run(["xrandr", "--output", "screen", "--auto"], check_rc=False)


def errors_are_results_not_crashes(t):
    for args in ((), ("--no-gtk",)):
        d = Driver(t, *args)
        gone = d.ok("bare_window", map=False)
        d.ok("destroy_bare_window", window=gone)
        for call in ("process_id", "client_rect_on_screen", "frame_rect", "is_visible",
                     "is_minimized", "nearest_monitor", "place_topmost", "show_no_activate",
                     "hide", "set_overlay_style", "set_click_through", "set_foreground"):
            reply = d.desktop(call, window=gone, on=True)
            check(not reply["ok"] and re.search(r"Bad(Window|Drawable)", reply["error"]),
                  f"{args}: {call} on a destroyed window answered {reply}")
        check(not d.desktop("process_image", pid=0)["ok"], "pid 0 has an image")
        check(d.ok("ping") == d.pid, f"{args}: the driver did not survive")
        d.stop()


def windows_loader_reports_the_program(t):
    d = Driver(t)
    folder = e2e.sandbox_dir() / "tmp" / "loader"
    folder.mkdir(parents=True, exist_ok=True)
    sleep = shutil.which("sleep")
    cases = [("wine64-preloader", "C:\\games\\rustclient.exe", "C:\\games\\rustclient.exe"),
             ("wine", "Z:\\x\\RustClient.EXE", "Z:\\x\\RustClient.EXE"),
             ("not-a-loader", "C:\\games\\rustclient.exe", str(folder / "not-a-loader"))]
    for name, argv0, want in cases:
        exe = folder / name
        shutil.copy(sleep, exe)
        proc = subprocess.Popen([argv0, "30"], executable=str(exe))
        try:
            # exec points the exe link at the program before the new command line is in place.
            eventually(lambda: os.path.exists(f"/proc/{proc.pid}/exe") and
                       os.readlink(f"/proc/{proc.pid}/exe") == str(exe) and
                       open(f"/proc/{proc.pid}/cmdline", "rb").read(), f"{name} runs")
            image = d.value("process_image", pid=proc.pid)
            check(image == want, f"{name} running {argv0!r}: image {image!r}, wanted {want!r}")
        finally:
            proc.kill()
            proc.wait()


def make_overlay(d, g, dx=100, dy=80, width=300, height=200):
    window = d.ok("overlay", x=g.x + dx, y=g.y + dy, width=width, height=height)
    eventually(lambda: e2e.geometry(window).viewable, "the overlay is viewable")
    return window


def overlay_lets_clicks_through_only_while_asked(t):
    d = Driver(t)
    check(e2e.selection_owner("_NET_WM_CM_S0"), "no compositor")
    game = start_game(t)
    g = e2e.geometry(game.window)
    overlay = make_overlay(d, g)
    info = xwininfo(overlay)
    check("Override Redirect State: yes" in info, f"the overlay is managed:\n{info}")
    check("Depth: 32" in info, f"the overlay has no alpha channel:\n{info}")
    check(e2e.xprop(overlay, "_SHELL_OVERLAY") is not None, "the overlay is not marked")
    o = e2e.geometry(overlay)
    check((o.x, o.y, o.width, o.height) == (g.x + 100, g.y + 80, 300, 200),
          f"the overlay is not where it was placed: {o}")
    x, y = o.centre()

    def click(through):
        since, game_since = d.mark(), e2e.mark()
        click_at(x, y)
        if through:
            got = e2e.wait_game(since=game_since, event="button", pid=game.pid)
            check((got["x_root"], got["y_root"]) == (x, y), f"the game got {got}")
        else:
            got = d.wait_event(lambda e: e.get("event") == "overlay-click", since,
                               what="the overlay's click")
            check((got["x_root"], got["y_root"]) == (x, y), f"the overlay got {got}")
        # X delivers a press to one window only: the one that reported it is the one that got it.

    click(through=False)
    d.value("set_click_through", window=overlay, on=True)
    click(through=True)
    d.value("set_click_through", window=overlay, on=False)
    click(through=False)
    d.value("set_click_through", window=overlay, on=True)
    click(through=True)


def overlay_placement_visibility_and_focus(t):
    d = Driver(t)
    game = start_game(t)
    eventually(lambda: d.value("foreground") == game.window, "the game in front")
    g = e2e.geometry(game.window)
    overlay = make_overlay(d, g)
    check(d.value("is_visible", window=overlay) is True, "the shown overlay is not visible")
    check(d.value("foreground") == game.window, "showing the overlay took the foreground")

    target = {"left": g.x + 10, "top": g.y + 20, "right": g.x + 410, "bottom": g.y + 320}
    d.value("place_topmost", window=overlay, rect=target)
    check(rect_of(e2e.geometry(overlay)) == target, f"placed at {e2e.geometry(overlay)}")
    check(d.value("client_rect_on_screen", window=overlay) == target, "its client rect differs")
    since = d.mark()
    click_at(g.x + 400, g.y + 310)  # inside the new rectangle only
    d.wait_event(lambda e: e.get("event") == "overlay-click", since, what="a click on top")

    d.value("hide", window=overlay)
    check(not e2e.geometry(overlay).viewable, "hidden, still viewable")
    check(d.value("is_visible", window=overlay) is False, "hidden, still visible")
    d.value("show_no_activate", window=overlay)
    check(e2e.geometry(overlay).viewable, "shown, not viewable")
    check(d.value("foreground") == game.window, "showing without activation took the front")

    # Edit mode: the overlay takes the input focus and counts as in front; then the game again.
    d.value("set_foreground", window=overlay)
    eventually(lambda: d.value("foreground") == overlay, "the focused overlay in front")
    since = d.mark()
    game_since = e2e.mark()
    d.value("set_foreground", window=game.window)
    eventually(lambda: d.value("foreground") == game.window, "the game back in front")
    e2e.wait_game(since=game_since, event="focus-in", pid=game.pid)

    # A managed window made into an overlay before it is shown.
    plain = d.ok("toplevel", style=False, show=False)
    check("Override Redirect State: no" in xwininfo(plain), "a toplevel starts unmanaged")
    d.value("set_overlay_style", window=plain)
    check("Override Redirect State: yes" in xwininfo(plain), "set_overlay_style left it managed")
    check(not d.desktop("set_overlay_style", window=game.window)["ok"],
          "a mapped managed window was restyled")


# --- the tray ------------------------------------------------------------------------------------

def tray_icon_sits_in_the_tray_and_reports_clicks(t):
    d = Driver(t)
    check(e2e.selection_owner("_NET_SYSTEM_TRAY_S0"), "no tray host")
    d.ok("tray", menu_on_left_click=False)
    trayer = e2e.wait_window(classname="^panel$")  # xdotool takes one pattern per search
    check("trayer" in (e2e.xprop(trayer, "WM_CLASS") or ""), "the panel is not trayer's")

    def icon_in_tray():
        # Trayer grows to take the icon in: the two settle after the embedding.
        icon, host = d.ok("tray_geometry"), e2e.geometry(trayer)
        if not icon or icon["width"] < 8:
            return None
        x, y = icon["x"] + icon["width"] // 2, icon["y"] + icon["height"] // 2
        inside = host.x <= x < host.x + host.width and host.y <= y < host.y + host.height
        return (x, y) if inside else None

    x, y = eventually(icon_in_tray, "the icon shown inside trayer's window")

    def icon_events(since):
        return [(e["kind"], e["button"], e["state"]) for e in d.events_since(since, "tray-icon")]

    since = d.mark()
    click_at(x, y, 1)
    d.wait_event(lambda e: e.get("event") == "tray-icon" and e["state"] == "up", since,
                 what="the left release")
    check(icon_events(since) == [("click", "left", "down"), ("click", "left", "up")],
          f"a left click gave {icon_events(since)}")
    # The menu pops up inside the press's handler: by the release it would be there.
    check(d.ok("menu_shown") is False, "a left click opened the menu")

    def from_menu(keys, item, button=3):
        since = d.mark()
        click_at(x, y, button)
        eventually(lambda: d.ok("menu_shown"), "the menu shown")
        e2e.xdotool("key", *keys)
        got = d.wait_event(lambda e: e.get("event") == "tray-menu", since, what="a menu event")
        check(got["id"] == item, f"the menu reported {got}, wanted {item}")
        eventually(lambda: not d.ok("menu_shown"), "the menu closed")
        return since

    since = from_menu(["Down", "Return"], "open")
    check(icon_events(since)[0] == ("click", "right", "down"), f"right: {icon_events(since)}")
    check(d.ok("tray_checked", item="toggle") is True, "the check item starts unchecked")
    from_menu(["Down", "Down", "Return"], "toggle")
    check(d.ok("tray_checked", item="toggle") is False, "the check item did not toggle")
    check(not d.call("tray_checked", item="open")["ok"], "a plain item has a check state")
    check(not d.call("tray_checked", item="nothing")["ok"], "an unknown item has a check state")

    since = d.mark()
    e2e.xdotool("mousemove", x, y, "click", "--repeat", 2, "--delay", 80, 1)
    d.wait_event(lambda e: e.get("event") == "tray-icon" and e["kind"] == "double-click", since,
                 what="the double click")

    d.ok("tray", menu_on_left_click=True)
    x, y = eventually(icon_in_tray, "the new icon shown inside trayer's window")
    from_menu(["Down", "Return"], "open", button=1)


# --- single instance -----------------------------------------------------------------------------

def single_instance_hands_over_to_the_first(t):
    first = Driver(t, "--no-gtk")
    check(first.ok("claim", identifier="x11.check", args=["prog"], cwd="/") is True,
          "the first start is not the first instance")
    folder = pathlib.Path(os.environ["XDG_RUNTIME_DIR"]) / "x11.check"
    mode = folder.lstat().st_mode
    check(stat.S_ISDIR(mode) and stat.S_IMODE(mode) == 0o700, f"{folder}: {oct(mode)}")

    # Malformed hand-overs are dropped; the listener stays.
    for junk in (b"\xff\xff\xff\xff", b"\x00\x00\x00\x08\x00\x00\x00\x05abcd", b"hello"):
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(str(folder / "socket"))
            s.sendall(junk)
            s.shutdown(socket.SHUT_WR)
            s.settimeout(10)
            check(s.recv(1) == b"", f"{junk!r} was acknowledged")

    since = first.mark()
    second = Driver(t, "--no-gtk")
    args = ["prog", "zandrel://auth?code=1", "", "два слова"]
    check(second.ok("claim", identifier="x11.check", args=args, cwd="/tmp/here") is False,
          "the second start claimed the identifier too")
    got = first.wait_event(lambda e: e.get("event") == "handover", since, what="the hand-over")
    check(got["args"] == args and got["cwd"] == "/tmp/here", f"handed over {got}")
    check(len(first.events_since(since, "handover")) == 1, "the junk was delivered")

    first.ok("release_claim", identifier="x11.check")
    check(second.ok("claim", identifier="x11.check", args=["prog"], cwd="/") is True,
          "the claim did not pass on when the first instance let go")


e2e.run_e2e_test(
    hot_keys_report_presses_whatever_the_locks,
    hot_keys_of_the_whole_vocabulary,
    hot_key_held_elsewhere_fails_and_leaves_nothing,
    window_queries_match_the_server,
    known_facts_need_no_server_and_changes_are_seen,
    errors_are_results_not_crashes,
    windows_loader_reports_the_program,
    overlay_lets_clicks_through_only_while_asked,
    overlay_placement_visibility_and_focus,
    tray_icon_sits_in_the_tray_and_reports_clicks,
    single_instance_hands_over_to_the_first,
    monitors_are_read_again_after_a_randr_change,
)
