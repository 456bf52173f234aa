"""The client against damaged and hostile surroundings, from outside: files it cannot read,
window states no screen can hold, a settings file behind a link, and idle connections to its
single-instance socket."""

import json
import os
import shutil
import socket
import stat
import struct
import subprocess
import time

import e2e
from e2e import check

SCREEN = (1920, 1080)  # the sandbox's Xvfb
# The bar's buttons, from the right edge, at mid height of the 28-pixel bar.
MAXIMIZE_X, CLOSE_X = -69, -23
BAR_BG = (18, 18, 20)


def fresh_config(settings=None, state=None):
    shutil.rmtree(e2e.config_dir(), ignore_errors=True)
    e2e.config_dir().mkdir(parents=True)
    if settings is not None:
        (e2e.config_dir() / "settings.json").write_text(settings)
    if state is not None:
        (e2e.config_dir() / ".window-state.json").write_text(json.dumps({"main": state}))


def start(t, args=()):
    """The client up with its dashboard loaded: (process, main window)."""
    since = e2e.mark()
    client = t.start_client(args)
    e2e.wait_report(since=since, page="dashboard", event="painted", timeout=40)
    def main_window():
        # xdotool does not combine --name with --pid: the pid is checked here.
        return [w for w in e2e.search_windows(name=e2e.exact("Zandrel"))
                if e2e.window_pid(w) == client.pid
                and "NORMAL" in (e2e.xprop(w, "_NET_WM_WINDOW_TYPE") or "")]
    return client, e2e.eventually(main_window, "the main window", timeout=20)[0]


def close_and_wait(client, window):
    """The bar's close button (with closeToTray off the client ends); the saved "main"."""
    def clicked():
        # The bar may still be loading when the window shows: click again until the window is
        # gone. A loaded machine can take a while from there to the end of the process.
        try:
            g = e2e.geometry(window)
        except e2e.E2EFailure:
            return True
        if not client.alive():
            return True
        e2e.click_at(g.x + g.width + CLOSE_X, g.y + 14)
        try:
            client.popen.wait(e2e.scaled(2))
            return True
        except subprocess.TimeoutExpired:
            return False
    e2e.eventually(clicked, "the client's window going on close", timeout=20)
    code = client.wait_exit()
    check(code == 0, f"the client ended with {code}: {client.errors()[-600:]}")
    text = e2e.read_config(".window-state.json")
    check(text is not None, "no .window-state.json")
    return json.loads(text)["main"]


def fits_the_screen(g):
    return (g.width <= SCREEN[0] and g.height <= SCREEN[1] and g.x >= 0 and g.y >= 0
            and g.x + g.width <= SCREEN[0] and g.y + g.height <= SCREEN[1])


def fullscreen(window):
    return "_NET_WM_STATE_FULLSCREEN" in (e2e.xprop(window, "_NET_WM_STATE") or "")


# --- checks ----------------------------------------------------------------------------------------

def a_folder_as_settings_file_gives_the_defaults(t):
    fresh_config()
    (e2e.config_dir() / "settings.json").mkdir()
    client, window = start(t)
    check(client.alive(), f"the client ended ({client.popen.poll()}): {client.errors()[-600:]}")
    check(e2e.geometry(window).viewable, "main is not shown")
    check((e2e.config_dir() / "settings.json").is_dir(), "the folder was replaced")


def absurd_window_sizes_fit_the_screen_and_are_saved_sane(t):
    for width, height in ((40000, 40000), (100000, 700)):
        fresh_config('{"closeToTray":false,"editHotkey":null}',
                     {"width": width, "height": height, "x": 100, "y": 50})
        client, window = start(t)
        e2e.eventually(lambda: fits_the_screen(e2e.geometry(window)),
                       f"the {width} x {height} window fitting the screen", timeout=10)
        t.screenshot(f"{width}x{height}")
        saved = close_and_wait(client, window)
        check(0 < saved["width"] <= SCREEN[0] and 0 < saved["height"] <= SCREEN[1],
              f"saved {saved}")


def full_screen_is_left_with_f11_escape_or_maximize_and_saved_so(t):
    for way in ("F11", "Escape", "the bar's maximize button"):
        fresh_config('{"closeToTray":false,"editHotkey":null}',
                     {"width": 1200, "height": 800, "x": 60, "y": 40, "fullscreen": True})
        client, window = start(t)
        e2e.eventually(lambda: fullscreen(window), "main opening full screen", timeout=10)
        # The views follow the window to full screen: the bar reaches the screen's right edge.
        e2e.eventually(lambda: e2e.pixel(t.screenshot("full-screen"), SCREEN[0] - 5, 3) == BAR_BG,
                       "the bar across the full screen", timeout=10)
        e2e.activate(window)
        if way.startswith("the bar"):
            e2e.click_at(SCREEN[0] + MAXIMIZE_X, 14)
        else:
            e2e.key(way)
        e2e.eventually(lambda: not fullscreen(window), f"{way} leaving full screen", timeout=10)
        e2e.eventually(lambda: fits_the_screen(e2e.geometry(window)) and
                       e2e.geometry(window).width < SCREEN[0], "a window again", timeout=10)
        saved = close_and_wait(client, window)
        check(saved["fullscreen"] is False, f"saved {saved}")


def a_linked_private_settings_file_is_saved_through_the_link(t):
    fresh_config()
    real = e2e.sandbox_dir() / "elsewhere" / "settings.json"
    real.parent.mkdir(exist_ok=True)
    real.write_text('{"closeToTray":true,"editHotkey":null}')
    os.chmod(real, 0o600)
    link = e2e.config_dir() / "settings.json"
    link.symlink_to(real)
    host = e2e.site_url().split("://", 1)[1]
    e2e.drop_page(host, "dashboard.html", e2e.standin_page(
        "dashboard", calls=[["set_edit_hotkey", {"accelerator": "Alt+KeyE"}]]))
    since = e2e.mark()
    start(t)
    call = e2e.wait_report(since=since, page="dashboard", event="call", timeout=20)
    check(call.get("ok") is True, f"set_edit_hotkey answered {call}")
    check(link.is_symlink(), "the link was replaced by a file")
    check(real.read_text() == '{"closeToTray":true,"editHotkey":"Alt+KeyE"}',
          f"the target holds {real.read_text()!r}")
    mode = stat.S_IMODE(os.stat(real).st_mode)
    check(mode == 0o600, f"the target's mode is {mode:o}")
    check(sorted(p.name for p in e2e.config_dir().iterdir()) == ["settings.json"],
          f"left in the folder: {sorted(p.name for p in e2e.config_dir().iterdir())}")


def handover(args, cwd="/"):
    """A hand-over as a second start writes it: the length, then the string count and each
    string (the working directory first) with its length, all 32-bit big-endian."""
    strings = [s.encode() for s in [cwd, *args]]
    payload = struct.pack(">I", len(strings)) + b"".join(
        struct.pack(">I", len(s)) + s for s in strings)
    return struct.pack(">I", len(payload)) + payload


def idle_socket_peers_do_not_keep_a_second_start_out(t):
    fresh_config('{"closeToTray":true,"editHotkey":null}')
    client, window = start(t)
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "app.zandrel.desktop", "socket")
    peers = []

    def idle_peers(count):
        for _ in range(count):
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            peer.connect(path)
            peers.append(peer)
        e2e.settle(0.3)  # all accepted, none saying anything
        e2e.xdotool("windowminimize", "--sync", window)
        e2e.eventually(lambda: not e2e.geometry(window).viewable, "main minimized")

    try:
        # A real second start gets through and ends with 0.
        idle_peers(16)
        second = t.start_client()
        e2e.eventually(lambda: e2e.geometry(window).viewable, "main raised by a second start",
                       timeout=20)
        check(second.wait_exit(10) == 0, "the second start did not end with 0")

        # The hand-over itself, after 16 more idle peers, within 1 s.
        idle_peers(16)
        started = time.monotonic()
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as start_peer:
            start_peer.settimeout(1.0)
            start_peer.connect(path)
            start_peer.sendall(handover([t.client_path]))
            start_peer.shutdown(socket.SHUT_WR)
            check(start_peer.recv(1) == b"K", "the hand-over was not taken")
        e2e.eventually(lambda: e2e.geometry(window).viewable, "main raised by the hand-over",
                       timeout=max(0.05, 1.0 - (time.monotonic() - started)), interval=0.02)
        print(f"main raised {time.monotonic() - started:.2f} s after the hand-over began")
    finally:
        for peer in peers:
            peer.close()
    check(client.alive(), "the first instance ended")


def work_area():
    value = e2e.xprop(None, "_NET_WORKAREA")
    return [int(v) for v in value.split(",")[:4]] if value else None


def saved_states_come_back_whole_in_the_work_area(t):
    # The tray's panel reserves the top 24 rows, as a panel with a strut does.
    def dock():
        listed = (e2e.xprop(None, "_NET_CLIENT_LIST") or "").partition("#")[2]
        return next((w for w in (int(v, 16) for v in listed.replace(",", " ").split())
                     if "DOCK" in (e2e.xprop(w, "_NET_WM_WINDOW_TYPE") or "")), None)
    tray = e2e.eventually(dock, "the tray's panel")
    strut = "0,0,24,0,0,0,0,0,0,1919,0,0"
    e2e.run(["xprop", "-id", str(tray), "-f", "_NET_WM_STRUT_PARTIAL", "32c", "-set",
             "_NET_WM_STRUT_PARTIAL", strut])
    e2e.eventually(lambda: work_area() == [0, 24, SCREEN[0], SCREEN[1] - 24], "the work area")
    print(f"work area {work_area()}")
    try:
        for state in ({"width": 800, "height": 600, "x": 1800, "y": 1000},
                      {"width": 1920, "height": 1080, "x": 0, "y": 0},
                      {"width": 1200, "height": 800, "x": 100, "y": 0}):
            fresh_config('{"closeToTray":false,"editHotkey":null}', state)
            client, window = start(t)

            def whole():
                g = e2e.geometry(window)
                return (g.x >= 0 and g.y >= 24 and g.x + g.width <= SCREEN[0]
                        and g.y + g.height <= SCREEN[1] and g.width >= 1100 and g.height >= 700)
            e2e.eventually(whole, f"{state} restored whole below the panel", timeout=10)
            g = e2e.geometry(window)
            print(f"{state} came back as {g.width}x{g.height} at {g.x},{g.y}")
            close_and_wait(client, window)
    finally:
        e2e.run(["xprop", "-id", str(tray), "-remove", "_NET_WM_STRUT_PARTIAL"])


e2e.run_e2e_test(a_folder_as_settings_file_gives_the_defaults,
                 absurd_window_sizes_fit_the_screen_and_are_saved_sane,
                 full_screen_is_left_with_f11_escape_or_maximize_and_saved_so,
                 a_linked_private_settings_file_is_saved_through_the_link,
                 idle_socket_peers_do_not_keep_a_second_start_out,
                 saved_states_come_back_whole_in_the_work_area)
