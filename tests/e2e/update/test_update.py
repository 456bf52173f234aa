"""Updates with the real client in the sandbox: the start-up check, the splash window with its
progress bar, the signed package and its stand-in installer, and the two update commands.

Run through scripts/sandbox.sh (ctest -L e2e does):
    --client PATH --game PATH --secret-key MINISIGN_KEY --installer STANDIN_INSTALLER
"""

import argparse
import base64
import ctypes
import ctypes.util
import json
import os
import pathlib
import subprocess
import time
import urllib.parse

import e2e
from e2e import check

SPLASH_SIZE = (300, 340)
BACKGROUND = (26, 26, 30)
TRACK = (46, 46, 54)
FILL = (22, 114, 255)
BAR_WIDTH = 180
# Big enough that verifying it keeps the install text up for a few frames.
PACKAGE_SIZE = 100 << 20
CHUNKS = 5  # the download goes out in this many parts, each when the test releases it


def options(t):
    parser = argparse.ArgumentParser()
    parser.add_argument("--secret-key", required=True)
    parser.add_argument("--installer", required=True)
    return parser.parse_args(t.args)


def site_host():
    return urllib.parse.urlsplit(e2e.site_url()).hostname


# --- the update server's files -------------------------------------------------------------------

def signature(path, secret, comment=None):
    """Base64 of the minisign signature file of a file."""
    command = ["minisign", "-S", "-s", secret, "-m", str(path), "-x", f"{path}.minisig"]
    if comment:
        command += ["-t", comment]
    e2e.run(command, timeout=60)
    return base64.b64encode(pathlib.Path(f"{path}.minisig").read_bytes()).decode()


def offer(url, sig, version="0.3.15"):
    manifest = {"version": version, "notes": "e2e", "pub_date": "2026-01-01T00:00:00Z",
                "platforms": {"linux-x86_64": {"url": url, "signature": sig}}}
    (e2e.update_dir() / "latest.json").write_text(json.dumps(manifest))


def package(installer, name, size=0):
    """The stand-in installer, padded to size (an ELF program ignores what follows it)."""
    path = e2e.update_dir() / name
    data = pathlib.Path(installer).read_bytes()
    with open(path, "wb") as out:
        out.write(data)
        if size > len(data):
            out.write(os.urandom(size - len(data)))
    return path


# --- the screen ----------------------------------------------------------------------------------

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Grabs areas of the composited root window, fast enough to follow a progress bar."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.display = self.x.XOpenDisplay(None)
        check(self.display, "cannot open the display")
        self.root = self.x.XDefaultRootWindow(self.display)

    def grab(self, g):
        """The rows of a Geometry, each a function from x to (r, g, b); None when it cannot be
        read."""
        image = self.x.XGetImage(self.display, self.root, g.x, g.y, g.width, g.height,
                                 0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                return None
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            return [Row(raw[y * im.bytes_per_line:y * im.bytes_per_line + 4 * im.width])
                    for y in range(im.height)]
        finally:
            self.x.XDestroyImage(image)

    def close(self):
        self.x.XCloseDisplay(ctypes.c_void_p(self.display))


class Row:
    """One row of a grab (BGRX bytes); its pixels are made only when asked for."""

    def __init__(self, raw):
        self.raw = raw

    def pixels(self):
        raw = self.raw
        return [(raw[o + 2], raw[o + 1], raw[o]) for o in range(0, len(raw), 4)]


def near(pixel, colour, tolerance=10):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


class SplashFrame:
    """What one grab of the splash window shows: whether its page is up (its background, and
    white text in its lower half), the bar's row and the fill's width, and the horizontal extent
    of the white status text above the bar's row. Once the bar's row is known (bar_row), only
    the rows around it are looked at for the bar."""

    def __init__(self, rows, when, bar_row=None):
        self.when = when
        self.bar_row = None
        self.fill = 0
        scan = range(len(rows)) if bar_row is None else range(max(0, bar_row - 2),
                                                               min(len(rows), bar_row + 3))
        for y in scan:
            row = rows[y].pixels()
            fill = sum(near(p, FILL) for p in row)
            track = sum(near(p, TRACK, 4) for p in row)
            if fill + track >= 150:
                self.bar_row = y
                self.fill = max(self.fill, fill)
        self.rows = rows
        self.text = None
        band = self.bar_row if self.bar_row is not None else bar_row
        if band is not None:
            xs = [x for row in rows[max(0, band - 50):band - 8]
                  for x, p in enumerate(row.pixels()) if min(p) > 170]
            self.text = (min(xs), max(xs)) if xs else None


    @property
    def page_ready(self):
        rows = self.rows
        return near(rows[2].pixels()[2], BACKGROUND) and any(
            min(p) > 170 for row in rows[len(rows) // 2:] for p in row.pixels())


def save_frame(rows, t, name):
    """A grabbed frame as a PNG beside the screenshots."""
    path = e2e.screenshot_dir() / f"{t.name}-{name}.png"
    header = f"P6 {len(rows[0].raw) // 4} {len(rows)} 255\n".encode()
    data = bytes(v for row in rows for p in row.pixels() for v in p)
    subprocess.run(["convert", "ppm:-", str(path)], input=header + data, check=False)
    print(f"screenshot: {path}", flush=True)
    return path


def splash_window(client):
    for w in e2e.search_windows(name=e2e.exact("Zandrel"), visible=True):
        if e2e.window_pid(w) == client.pid:
            g = e2e.geometry(w)
            if (g.width, g.height) == SPLASH_SIZE and g.viewable:
                return w, g
    return None


def watch_client_windows(client, until, what, timeout=40):
    """Every normal window of the client seen until until() holds: {id: (w, h)}."""
    seen = {}

    def look():
        for w in e2e.search_windows(name=e2e.exact("Zandrel"), visible=True):
            if e2e.window_pid(w) == client.pid:
                try:
                    g = e2e.geometry(w)
                except e2e.E2EFailure:
                    continue
                seen[w] = (g.width, g.height)
        return until()
    e2e.eventually(look, what, timeout, interval=0.1)
    return seen


def requested(path, since):
    return [r for r in e2e.records(e2e.REQUESTS, since) if r.get("path") == path]


# --- checks --------------------------------------------------------------------------------------

def no_update_opens_the_main_window_and_the_overlay(t):
    since = e2e.mark()
    client = t.start_client()
    done = lambda: e2e.find(since=since, page="overlay", event="load")  # noqa: E731
    seen = watch_client_windows(client, lambda: done() or not client.alive(),
                                "the overlay's page loading")
    check(client.alive(), f"the client ended with {client.popen.returncode}")
    e2e.wait_report(since=since, page="dashboard", event="load", timeout=30)
    check(SPLASH_SIZE not in seen.values(), f"the splash window showed: {seen}")
    checks = requested("/api/desktop/latest.json", since)
    check([r["status"] for r in checks] == [204], f"update checks: {checks}")
    check(checks[0]["userAgent"] == "shell-updater/1.0", checks[0])
    t.screenshot("main-window")


class SplashWatch:
    """Grabs of the splash window until one shows what a check waits for."""

    def __init__(self, screen, g, client):
        self.screen, self.g, self.client = screen, g, client
        self.bar_row = None
        self.rows = None

    def frame(self):
        self.rows = self.screen.grab(self.g)
        e2e.check(self.rows is not None, "cannot grab the splash window")
        frame = SplashFrame(self.rows, time.monotonic(), self.bar_row)
        if self.bar_row is None:
            self.bar_row = frame.bar_row
        return frame

    def wait(self, want, what, every=None, timeout=30):
        """The first frame for which want(frame) holds; every(frame) must hold for all before."""
        def one():
            check(self.client.alive(), f"the client ended ({self.client.popen.returncode}) "
                                       f"before {what}")
            frame = self.frame()
            if every is not None:
                check(every(frame), f"before {what}: a frame with a fill of {frame.fill}")
            return frame if want(frame) else None
        return e2e.eventually(one, what, timeout, interval=0.02)


def an_update_downloads_with_progress_and_its_installer_ends_the_program(t):
    opts = options(t)
    path = package(opts.installer, "zandrel-update.run", PACKAGE_SIZE)
    e2e.release_download(path.name, 0)
    offer(f"{e2e.site_url()}/update/{path.name}",
          signature(path, opts.secret_key, "version:0.3.15"))
    record = e2e.sandbox_dir() / "installer.jsonl"
    since = e2e.mark()
    client = t.start_client(env={"ZANDREL_INSTALLER_RECORD": record})
    found = e2e.eventually(lambda: splash_window(client) or not client.alive() and "ended",
                           "the splash window", 40)
    check(found != "ended", f"the client ended with {client.popen.returncode}")
    window, g = found
    e2e.wait_request(since=since, path=f"/update/{path.name}", timeout=30)
    screen = Screen()
    try:
        splash = SplashWatch(screen, g, client)
        showing = lambda f: f.bar_row is not None  # noqa: E731
        # A status sent before the page's script ran is dropped: release nothing until the page
        # shows its text on its background.
        splash.wait(lambda f: f.page_ready, "the splash page's status text")
        fills = []
        # Part by part: the bar shows each part once it is in, and never more than is in.
        for part in range(1, CHUNKS):
            e2e.release_download(path.name, PACKAGE_SIZE * part // CHUNKS)
            want = BAR_WIDTH * part / CHUNKS
            # The fill's rounded end blends a few of its pixels into the track.
            frame = splash.wait(lambda f: showing(f) and want - 6 <= f.fill <= want + 3,
                                f"a fill of {want:g} px after {part} of {CHUNKS} parts",
                                every=lambda f: f.fill <= want + 3)
            fills.append(frame.fill)
            t.screenshot(f"downloading-{part}", window)
        downloading = frame.text
        e2e.release_download(path.name, None)
        frame = splash.wait(lambda f: not showing(f) and f.text and f.text != downloading,
                            "the bar hidden and another status text for the install")
        save_frame(splash.rows, t, "installing")
    finally:
        screen.close()
    print(f"fills {fills}; status text {downloading} then {frame.text}", flush=True)
    check(all(b > a for a, b in zip(fills, fills[1:])), f"the fill grows: {fills}")
    code = client.wait_exit(20)
    check(code == 0, f"the client ended with {code}")

    got = json.loads(e2e.eventually(lambda: record.exists() and record.read_text(),
                                    "the installer's record", 10).splitlines()[0])
    check(got["argv"][1:] == ["--quiet", "--update"], got)
    check(got["own_session"] and got["exe_mode"] == 0o700 and got["dir_mode"] == 0o700, got)
    check(not requested("/dashboard", since) and not requested("/overlay", since),
          "the main window or the overlay was made")
    checks = requested("/api/desktop/latest.json", since)
    check(len(checks) == 2, f"two checks before the download: {checks}")


def a_bad_signature_opens_the_main_window_after_all(t):
    opts = options(t)
    path = package(opts.installer, "zandrel-update.run")
    offer(f"{e2e.site_url()}/update/{path.name}",
          signature(path, opts.secret_key, "version:0.3.16"))
    record = e2e.sandbox_dir() / "installer-bad.jsonl"
    since = e2e.mark()
    client = t.start_client(env={"ZANDREL_INSTALLER_RECORD": record})
    e2e.wait_report(since=since, page="dashboard", event="load", timeout=40)
    e2e.wait_report(since=since, page="overlay", event="load", timeout=30)
    check(client.alive(), "the client ended")
    check(len(requested(f"/update/{path.name}", since)) == 1, "the package was not downloaded")
    check(not record.exists(), "an installer started")


def the_update_commands_answer_the_site(t):
    opts = options(t)
    calls = [["check_app_update", {}], ["install_app_update", {}]]
    e2e.drop_page(site_host(), "/dashboard", e2e.standin_page("dashboard", calls=calls))

    def answers(since):
        found = [e2e.wait_report(since=since, page="dashboard", event="call", timeout=60,
                                 cmd=cmd) for cmd, _ in calls]
        return [(c["ok"], c.get("value")) for c in found]

    # Nothing to install: false, then null.
    since = e2e.mark()
    client = t.start_client()
    check(answers(since) == [(True, False), (True, None)], answers(since))
    client.stop()

    # A newer release whose package does not verify: true, then null after a download.
    path = package(opts.installer, "zandrel-update.run")
    offer(f"{e2e.site_url()}/update/{path.name}",
          signature(path, opts.secret_key, "version:0.3.16"))
    since = e2e.mark()
    client = t.start_client()
    check(answers(since) == [(True, True), (True, None)], answers(since))
    # The start-up flow's two checks and download, then the commands' three checks and one.
    check(len(requested("/api/desktop/latest.json", since)) == 5,
          requested("/api/desktop/latest.json", since))
    check(len(requested(f"/update/{path.name}", since)) == 2, "downloads")
    check(client.alive(), "the client ended")


e2e.run_e2e_test(no_update_opens_the_main_window_and_the_overlay,
                 an_update_downloads_with_progress_and_its_installer_ends_the_program,
                 a_bad_signature_opens_the_main_window_after_all,
                 the_update_commands_answer_the_site)
