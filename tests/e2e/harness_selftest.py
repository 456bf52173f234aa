"""The sandbox itself: names, trust, the stand-in servers, the recorder, the desktop, the game.

Runs inside scripts/sandbox.sh; --game PATH is the game stand-in, --webprobe PATH (optional) a
bare WebKitGTK view.
"""

import json
import os
import pathlib
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import e2e  # noqa: E402
from e2e import check  # noqa: E402


def curl(url, *extra):
    """(status, body) of a request that must pass TLS verification against the system store."""
    done = e2e.run(["curl", "-sS", "--max-time", "10", "-o", "-", "-w", "\n%{http_code}",
                    *extra, url], check_rc=False)
    check(done.returncode == 0, f"curl {url} failed ({done.returncode}): {done.stderr.strip()}")
    body, _, status = done.stdout.rpartition("\n")
    return int(status), body


def names_and_isolation(t):
    expected = {"zandrel.test": "127.0.0.2", "id.zandrel.test": "127.0.0.3",
                "companion.zandrel.test": "127.0.0.4"}
    for host, address in expected.items():
        # The flags WebKit's resolver uses: address-config must find an IPv4 address.
        infos = socket.getaddrinfo(host, 443, socket.AF_UNSPEC, socket.SOCK_STREAM, 0,
                                   socket.AI_ADDRCONFIG)
        check([i[4][0] for i in infos] == [address], f"{host} resolves to {infos}, not {address}")
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                 "TMPDIR"):
        check(os.environ[name].startswith(os.environ["SANDBOX_DIR"] + "/"),
              f"{name}={os.environ[name]} is outside the sandbox")
    mode = os.stat(os.environ["XDG_RUNTIME_DIR"]).st_mode & 0o777
    check(mode == 0o700, f"XDG_RUNTIME_DIR has mode {mode:o}")
    check(e2e.config_dir() == pathlib.Path(os.environ["XDG_CONFIG_HOME"]) / "app.zandrel.desktop",
          f"config dir {e2e.config_dir()}")


def stand_in_pages(t):
    since = e2e.mark()
    site, sign_in, companion = e2e.site_url(), e2e.id_url(), e2e.companion_url()
    cases = [  # url, status, text the body holds
        (site + "/dashboard", 200, "Stand-in dashboard"),
        (site + "/overlay", 200, "zandrel:hotkey"),
        (site + "/ru/overlay", 200, "zandrel:game"),
        (site + "/pair", 200, "data-page=\"pair\""),
        (site + "/login", 200, "data-page=\"login\""),
        (site + "/register", 200, "data-page=\"register\""),
        (site + "/__standin.js", 200, "/__report"),
        (site + "/api/desktop/latest.json", 204, ""),
        (site + "/update/../../ca/ca.key", 404, ""),
        (site + "/no-such-page", 404, "data-page=\"not-found\""),
        (sign_in + "/login?desktop=abc&app=zandrel", 200, "Stand-in sign-in"),
        (sign_in + "/desktop/finish", 200, "data-page=\"finish\""),
        (companion + "/pair", 200, "ReactNativeWebView"),
        (site + ":8443/dashboard", 200, "Stand-in dashboard"),
        ("http://zandrel.test/dashboard", 200, "Stand-in dashboard"),
    ]
    for url, status, text in cases:
        got_status, body = curl(url, "--path-as-is")
        check(got_status == status, f"{url}: status {got_status}, expected {status}")
        check(text in body, f"{url}: the body lacks {text!r}")
    e2e.wait_request(since=since, host="id.zandrel.test", path="/login?desktop=abc&app=zandrel",
                     status=200)

    # Reports become JSON lines with the host; a body that is not JSON is kept raw.
    status, _ = curl(companion + "/__report", "--data-binary",
                     json.dumps({"page": "selftest", "event": "probe", "n": 1}))
    check(status == 204, f"report answered {status}")
    e2e.wait_report(since=since, host="companion.zandrel.test", page="selftest", n=1)
    curl(site + "/__report", "--data-binary", "not json")
    e2e.wait_report(since=since, host="zandrel.test", raw="not json")

    # Pages a test drops win over the built-in ones; the update folder feeds the endpoint.
    e2e.drop_page("zandrel.test", "dashboard.html", e2e.standin_page("mine", "<p>dropped</p>"))
    status, body = curl(site + "/dashboard")
    check(status == 200 and "dropped" in body, f"dropped page not served: {status} {body[:80]}")
    (e2e.update_dir() / "latest.json").write_text('{"version": "9.9.9"}')
    (e2e.update_dir() / "pkg.bin").write_bytes(b"\x00\x01")
    status, body = curl(site + "/api/desktop/latest.json")
    check(status == 200 and json.loads(body) == {"version": "9.9.9"}, f"latest.json: {body}")
    status, _ = curl(site + "/update/pkg.bin")
    check(status == 200, f"update file: {status}")


def trust_is_the_test_ca(t):
    # The name on the certificate matters: the same server by address only fails verification
    # for a host the certificate does not name.
    done = e2e.run(["curl", "-sS", "--max-time", "10", "-o", "/dev/null",
                    "--resolve", "other.test:443:127.0.0.2", "https://other.test/"],
                   check_rc=False)
    check(done.returncode == 60,
          f"a host the certificate does not name verified ({done.returncode})")
    done = e2e.run(["openssl", "verify", "-CAfile", "/etc/ssl/certs/ca-certificates.crt",
                    os.path.join(os.environ["SANDBOX_DIR"], "ca", "server.pem")], check_rc=False)
    check(done.returncode == 0, f"the system bundle does not hold the test CA: {done.stdout}")


def browser_recorder(t):
    since = e2e.mark()
    urls = ["https://example.test/x", "http://example.test/plain?a=1&b=%20",
            "mailto:a@example.test"]
    for url in urls:
        e2e.run(["gio", "open", url])
        e2e.wait_browser(since=since, url=url)
    check(len(e2e.records(e2e.BROWSER, since)) == len(urls),
          f"the recorder saw {e2e.records(e2e.BROWSER, since)}")


def desktop_programs(t):
    if os.environ.get("SANDBOX_HEADLESS") != "1":
        print("  (display passthrough: the user's desktop is not checked)")
        return
    check(e2e.selection_owner("_NET_SYSTEM_TRAY_S0"), "no tray host owns _NET_SYSTEM_TRAY_S0")
    check(e2e.selection_owner("_NET_WM_CM_S0"), "no compositor owns _NET_WM_CM_S0")
    wm = e2e.xprop(None, "_NET_SUPPORTING_WM_CHECK")
    check(wm, "no EWMH window manager")
    wm_window = int(wm.split()[-1], 16)
    check('"Openbox"' in (e2e.xprop(wm_window, "_NET_WM_NAME") or ""),
          "the window manager is not openbox")
    trays = e2e.search_windows(class_="trayer", visible=False)
    check(trays, "no trayer window")
    dims = e2e.run(["xdpyinfo"]).stdout
    check("1920x1080 pixels" in dims, "the screen is not 1920x1080")
    bus = e2e.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                   "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"])
    check("string" in bus.stdout, f"the session bus does not answer: {bus.stdout}")


def game_stand_in(t):
    game = t.start_game(["--pos", "300,200"])
    window = e2e.wait_window(pid=game.pid)
    check(window == game.window, f"xdotool found {window}, the game mapped {game.window}")
    check(e2e.xprop(window, "_NET_WM_NAME") == '"Rust stand-in"', "the title is not Rust stand-in")
    check(e2e.window_pid(window) == game.pid, "_NET_WM_PID is not the game's pid")
    check(os.path.basename(os.readlink(f"/proc/{game.pid}/exe")) == "rustclient.exe",
          "the game's image name is not rustclient.exe")
    frame = e2e.geometry(window, frame=True)
    g = e2e.geometry(window)
    check((g.width, g.height) == (800, 600) and g.viewable, f"game window {g}")
    check(frame.height > g.height, f"the game window has no decorations: {frame} around {g}")

    since = e2e.mark()
    e2e.activate(window)
    x, y = g.x + 100, g.y + 50
    e2e.click_at(x, y)
    press = e2e.wait_game(since=since, event="button", pid=game.pid)
    check((press["x"], press["y"], press["x_root"], press["y_root"]) == (100, 50, x, y),
          f"the click landed at {press}")
    e2e.key("F7")
    e2e.wait_game(since=since, event="key", keysym="F7")
    check(game.stop() == 0, "the game did not end cleanly on SIGTERM")
    e2e.wait_game(since=since, event="exit", signal=15)


def png_size(path):
    head = pathlib.Path(path).read_bytes()[:24]
    check(head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def screenshot(t):
    path = t.screenshot("screen")
    if os.environ.get("SANDBOX_HEADLESS") == "1":
        check(png_size(path) == (1920, 1080), f"screenshot size {png_size(path)}")


def webkit_engine(t):
    probe = next((t.args[i + 1] for i, a in enumerate(t.args[:-1]) if a == "--webprobe"), None)
    if not probe:
        print("  (no --webprobe: WebKit not checked)")
        return
    since = e2e.mark()
    view = t.start("webprobe", [probe, e2e.site_url() + "/dashboard"])
    load = e2e.wait_report(since=since, page="dashboard", event="load", timeout=30)
    check(load["href"] == e2e.site_url() + "/dashboard" and load["invoke"] is False,
          f"the dashboard loaded as {load}")
    window = e2e.wait_window(name=e2e.exact("webprobe"))
    # A bare view makes no popups: window.open answers null, and the click is where the page said.
    e2e.click_at(*e2e.page_point(window, load, "popup-btn"))
    e2e.wait_report(since=since, page="dashboard", event="popup", opened=False)
    e2e.wait_report(since=since, page="dashboard", event="painted")
    shot = t.screenshot("webprobe", window)
    frame = e2e.geometry(window, frame=True)
    g = e2e.geometry(window)
    background = e2e.pixel(shot, g.x - frame.x + 5, g.y - frame.y + g.height - 5)
    check(max(background) < 60,
          f"the dashboard's dark background is not on the screen: {background}")
    check(view.alive(), f"webprobe ended: {view.errors()}")


SANDBOX = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "sandbox.sh"


def strays(marker):
    return [p for p in os.listdir("/proc") if p.isdigit() and marker in read_cmdline(p)]


def read_cmdline(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().decode("utf-8", "replace")
    except OSError:
        return ""


def launcher_cleans_up(t):
    """A sandbox inside this one: its exit code, and nothing of it left afterwards."""
    marker = f"1000.{os.getpid()}"  # a sleep length no one else uses
    leave = f"setsid sleep {marker} & nohup sleep {marker} >/dev/null 2>&1 & "
    cases = [  # what the command does, the launcher's exit code, signal sent to it
        (leave + "echo $SANDBOX_DIR; exit 7", 7, None),
        (leave + "echo $SANDBOX_DIR; sleep " + marker, 143, signal.SIGTERM),
        (leave + "echo $SANDBOX_DIR; sleep " + marker, 130, signal.SIGINT),
    ]
    for script, want, sig in cases:
        inner = subprocess.Popen([str(SANDBOX), "--", "bash", "-c", script],
                                 stdout=subprocess.PIPE, text=True, start_new_session=True)
        folder = inner.stdout.readline().strip()
        check(folder.startswith("/tmp/zandrel-sandbox."), f"no sandbox folder from {script!r}")
        if sig is not None:
            os.killpg(inner.pid, sig)
        try:
            code = inner.wait(60)
        except subprocess.TimeoutExpired:
            inner.kill()
            raise e2e.E2EFailure(f"the inner sandbox did not end: {script!r}")
        inner.stdout.close()
        check(code == want, f"{script!r} (signal {sig}): exit code {code}, expected {want}")
        check(not strays(marker), f"{script!r}: processes left: {strays(marker)}")
        check(not os.path.exists(folder), f"{script!r}: {folder} left behind")

    # Killed outright no trap runs, yet what it started dies with it; the next sandbox removes
    # the folder.
    inner = subprocess.Popen(
        [str(SANDBOX), "--", "bash", "-c", f"echo $SANDBOX_DIR $DISPLAY; exec sleep {marker}"],
        stdout=subprocess.PIPE, text=True, start_new_session=True)
    folder, display = inner.stdout.readline().split()
    inner.kill()
    inner.wait()
    inner.stdout.close()
    left = []
    for _ in range(100):
        left = strays(marker) + strays(folder) + strays(f"Xvfb\0{display}\0")
        if not left:
            break
        time.sleep(0.1)
    check(not left, "a sandbox killed outright left " +
          ", ".join(read_cmdline(p).replace("\0", " ") for p in left))
    check(subprocess.run([str(SANDBOX), "--", "true"]).returncode == 0, "a plain sandbox failed")
    check(not os.path.exists(folder), f"{folder} of the killed sandbox is still there")


e2e.run_e2e_test(names_and_isolation, stand_in_pages, trust_is_the_test_ca, browser_recorder,
                 desktop_programs, game_stand_in, screenshot, webkit_engine, launcher_cleans_up)
