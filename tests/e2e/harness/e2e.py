"""A small library for the client's end-to-end tests, which run inside scripts/sandbox.sh.

A test script:

    import e2e

    def dashboard_loads(t):
        client = t.start_client()
        e2e.wait_report(page="dashboard", event="load")
        t.screenshot("dashboard")

    e2e.run_e2e_test(dashboard_loads)

run_e2e_test reads --client PATH and --game PATH from the command line (or ZANDREL_CLIENT and
ZANDREL_GAME), runs each check with a fresh Context, stops what a check started, prints a clear
failure (with a screenshot and the latest reports) and exits non-zero when a check failed.

Reports are JSON lines in $SANDBOX_REPORTS: reports.jsonl (what stand-in pages saw),
requests.jsonl (every request the stand-in servers answered), browser.jsonl (addresses opened in
the system browser), game.jsonl (the game stand-in's window, clicks and keys).

Every time-out here is stretched by TIME_SCALE, so a check that holds on a quiet machine holds
with every core busy; only the time to notice a fault grows.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time
import traceback

from xwait import Xlib


class E2EFailure(AssertionError):
    """A check that did not hold; its message is the whole story."""


def check(condition, message):
    if not condition:
        raise E2EFailure(message)


def sandbox_env(name):
    value = os.environ.get(name)
    if not value:
        raise E2EFailure(f"{name} is not set: run the test through scripts/sandbox.sh")
    return value


def sandbox_dir():
    return pathlib.Path(sandbox_env("SANDBOX_DIR"))


def reports_dir():
    return pathlib.Path(sandbox_env("SANDBOX_REPORTS"))


def site_url():
    return os.environ.get("SANDBOX_SITE_URL", "https://zandrel.test")


def id_url():
    return os.environ.get("SANDBOX_ID_URL", "https://id.zandrel.test")


def companion_url():
    return "https://" + os.environ.get("SANDBOX_COMPANION_HOST", "companion.zandrel.test")


# --- time ----------------------------------------------------------------------------------------

def _time_scale():
    """ZANDREL_E2E_TIME_SCALE when set, else the load per core at the start, 1 to 4."""
    text = os.environ.get("ZANDREL_E2E_TIME_SCALE")
    if text:
        try:
            return max(1.0, float(text))
        except ValueError:
            raise SystemExit(f"ZANDREL_E2E_TIME_SCALE is not a number: {text!r}")
    return min(4.0, max(1.0, os.getloadavg()[0] / (os.cpu_count() or 1)))


TIME_SCALE = _time_scale()


def scaled(seconds):
    """A time-out meant for a quiet machine, stretched for this one."""
    return seconds * TIME_SCALE


def settle(seconds):
    """Lets the client run for what takes seconds on a quiet machine: only where no event can
    say it is done, as before a check that something did not happen."""
    time.sleep(scaled(seconds))


# --- reports -------------------------------------------------------------------------------------

REPORTS = "reports.jsonl"
REQUESTS = "requests.jsonl"
BROWSER = "browser.jsonl"
GAME = "game.jsonl"
REPORT_FILES = (REPORTS, REQUESTS, BROWSER, GAME)


def records(file=REPORTS, since=None):
    """Every whole record of a report file, oldest first; from a mark() on when since is given."""
    path = reports_dir() / file
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    out = []
    for line in text.splitlines(keepends=True):
        if not line.endswith("\n"):
            break  # a line still being written
        try:
            out.append(json.loads(line))
        except json.JSONDecodeError:
            out.append({"unreadable": line.rstrip("\n")})
    start = since.get(file, 0) if since else 0
    return out[start:]


def mark():
    """The current length of every report file: pass it as since= to see only later records."""
    return {file: len(records(file)) for file in REPORT_FILES}


def matches(record, fields):
    """Each field equals the record's value, or is a callable that accepts it."""
    for key, want in fields.items():
        have = record.get(key)
        if callable(want):
            try:
                if not want(have):
                    return False
            except Exception:
                return False
        elif have != want:
            return False
    return True


def find(file=REPORTS, since=None, predicate=None, **fields):
    """The records that match now (no waiting)."""
    return [r for r in records(file, since)
            if matches(r, fields) and (predicate is None or predicate(r))]


def describe(fields, predicate):
    parts = [f"{k}={'<test>' if callable(v) else json.dumps(v)}" for k, v in fields.items()]
    if predicate is not None:
        parts.append(getattr(predicate, "__name__", "predicate"))
    return ", ".join(parts) or "anything"


def eventually(fn, what, timeout=10.0, interval=0.05):
    """fn()'s first truthy result; fails naming what, and what fn last gave, after timeout s."""
    timeout = scaled(timeout)
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() > deadline:
            raise E2EFailure(f"{what}: not so within {timeout:g} s (last {value!r})")
        time.sleep(interval)


def wait_for(file=REPORTS, timeout=20.0, since=None, predicate=None, **fields):
    """The first record (after since) that matches; fails after timeout seconds."""
    timeout = scaled(timeout)
    deadline = time.monotonic() + timeout
    while True:
        found = find(file, since, predicate, **fields)
        if found:
            return found[0]
        if time.monotonic() > deadline:
            recent = records(file, since)[-8:]
            shown = "\n".join("    " + json.dumps(r, ensure_ascii=False) for r in recent)
            raise E2EFailure(f"no record in {file} with {describe(fields, predicate)} within "
                             f"{timeout:g} s; its latest records:\n{shown or '    (none)'}")
        time.sleep(0.05)


def wait_report(timeout=20.0, since=None, predicate=None, **fields):
    return wait_for(REPORTS, timeout, since, predicate, **fields)


def wait_request(timeout=20.0, since=None, predicate=None, **fields):
    return wait_for(REQUESTS, timeout, since, predicate, **fields)


def wait_browser(timeout=20.0, since=None, predicate=None, **fields):
    return wait_for(BROWSER, timeout, since, predicate, **fields)


def wait_game(timeout=20.0, since=None, predicate=None, **fields):
    return wait_for(GAME, timeout, since, predicate, **fields)


# --- stand-in pages ------------------------------------------------------------------------------

def drop_page(host, path, html):
    """Serves html at https://HOST/PATH from now on, over any built-in page of that path."""
    target = sandbox_dir() / "www" / host / path.lstrip("/")
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(html, encoding="utf-8")
    return target


def standin_page(page, body="", calls=None, title=None, style=""):
    """A page that reports like the built-in ones and, after loading, invokes calls in order:
    a list of [command, args]. Its answers arrive as reports with event "call"."""
    attr = ""
    if calls:
        attr = " data-onload-calls='" + json.dumps(calls).replace("&", "&amp;").replace(
            "'", "&#39;") + "'"
    return ("<!doctype html>\n<html><head><meta charset=\"utf-8\">"
            f"<title>{title or page}</title>"
            f"<script src=\"/__standin.js\" data-page=\"{page}\"{attr}></script>"
            f"<style>html, body {{ margin: 0; }} {style}</style></head>"
            f"<body>{body}</body></html>\n")


def update_dir():
    """Files here are the site's update endpoint: latest.json and /update/NAME."""
    path = sandbox_dir() / "update"
    path.mkdir(parents=True, exist_ok=True)
    return path


def release_download(name, upto):
    """From now on /update/NAME sends its first upto bytes and then waits for more to be
    released (the stand-in reads NAME.release); upto None releases the whole file."""
    gate = update_dir() / f"{name}.release"
    if upto is None:
        gate.unlink(missing_ok=True)
        return
    ahead = gate.with_name(gate.name + ".new")
    ahead.write_text(str(int(upto)))
    ahead.replace(gate)  # the stand-in never reads half a number


# --- the client's files --------------------------------------------------------------------------

def config_dir():
    base = os.environ.get("XDG_CONFIG_HOME") or os.path.join(sandbox_env("HOME"), ".config")
    return pathlib.Path(base) / "app.zandrel.desktop"


def read_config(name):
    """A file of the client's configuration folder as text, or None."""
    try:
        return (config_dir() / name).read_text(encoding="utf-8")
    except FileNotFoundError:
        return None


def read_settings():
    text = read_config("settings.json")
    return None if text is None else json.loads(text)


# --- X -------------------------------------------------------------------------------------------

def run(args, timeout=10.0, check_rc=True):
    timeout = scaled(timeout)
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise E2EFailure(f"{' '.join(map(str, args))} did not finish within {timeout:g} s")
    if check_rc and done.returncode != 0:
        raise E2EFailure(f"{' '.join(map(str, args))} failed ({done.returncode}): "
                         f"{done.stderr.strip()}")
    return done


def xdotool(*args, timeout=10.0):
    return run(["xdotool", *map(str, args)], timeout).stdout


def search_windows(name=None, class_=None, classname=None, pid=None, visible=True):
    """Window ids matching every criterion given (name, class_ and classname are regexes)."""
    texts = [(flag, value) for flag, value in (("--name", name), ("--class", class_),
                                               ("--classname", classname)) if value is not None]
    check(texts or pid is not None, "search_windows needs a name, class_, classname or pid")
    # xdotool takes one pattern per search: search by the first, filter by the rest here.
    args = ["xdotool", "search", "--all"] + (["--onlyvisible"] if visible else [])
    if pid is not None:
        args += ["--pid", str(pid)]
    if texts:
        args += [texts[0][0], str(texts[0][1])]
    else:
        args += ["--name", ""]
    done = run(args, check_rc=False)
    found = [int(w) for w in done.stdout.split()]
    for flag, pattern in texts[1:]:
        found = [w for w in found if _window_field_matches(w, flag, pattern)]
    return found


def _window_field_matches(window, flag, pattern):
    if flag == "--name":
        value = run(["xdotool", "getwindowname", str(window)], check_rc=False).stdout.strip()
        return re.search(pattern, value) is not None
    out = run(["xprop", "-id", str(window), "WM_CLASS"], check_rc=False).stdout
    parts = re.findall(r'"([^"]*)"', out)
    value = (parts[0] if flag == "--classname" else parts[-1]) if parts else ""
    return re.search(pattern, value) is not None


def exact(text):
    """A regex for search_windows that matches exactly this text."""
    return "^" + re.escape(text) + "$"


def wait_window(timeout=20.0, **criteria):
    timeout = scaled(timeout)
    deadline = time.monotonic() + timeout
    while True:
        found = search_windows(**criteria)
        if found:
            return found[0]
        if time.monotonic() > deadline:
            raise E2EFailure(f"no window with {describe(criteria, None)} within {timeout:g} s")
        time.sleep(0.1)


class Geometry:
    def __init__(self, x, y, width, height, viewable):
        self.x, self.y, self.width, self.height, self.viewable = x, y, width, height, viewable

    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2

    def __repr__(self):
        return f"Geometry({self.x}, {self.y}, {self.width}x{self.height}, viewable={self.viewable})"


def geometry(window, frame=False):
    """The window's client area in root coordinates; with frame, the area with the window
    manager's decorations (_NET_FRAME_EXTENTS)."""
    text = run(["xwininfo", "-id", str(window)]).stdout
    fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s*(.+)$", text, re.M))
    try:
        g = Geometry(int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                     int(fields["Width"]), int(fields["Height"]),
                     fields.get("Map State", "").strip() == "IsViewable")
    except (KeyError, ValueError):
        raise E2EFailure(f"cannot read the geometry of window {window}:\n{text}")
    if frame:
        extents = [int(v) for v in re.findall(r"\d+", xprop(window, "_NET_FRAME_EXTENTS") or "")]
        if len(extents) == 4:
            left, right, top, bottom = extents
            g = Geometry(g.x - left, g.y - top, g.width + left + right, g.height + top + bottom,
                         g.viewable)
    return g


def xprop(window, prop):
    """A property's value text as xprop prints it, or None when unset. window None: the root."""
    where = ["-root"] if window is None else ["-id", str(window)]
    text = run(["xprop", *where, prop], check_rc=False).stdout.strip()
    if not text or "not found" in text or "no such atom" in text:
        return None
    _, sep, value = text.partition(" = ")
    if not sep:
        _, _, value = text.partition(": ")  # e.g. "_NET_WM_NAME(UTF8_STRING) = ..." vs "WM_STATE:"
    return value.strip()


def active_window():
    value = xprop(None, "_NET_ACTIVE_WINDOW")
    m = re.search(r"0x[0-9a-fA-F]+", value or "")
    return int(m.group(0), 16) or None if m else None


def window_pid(window):
    value = xprop(window, "_NET_WM_PID")
    return int(value) if value and value.isdigit() else None


def activate(window):
    xdotool("windowactivate", "--sync", window)


def move(window, x, y):
    xdotool("windowmove", "--sync", window, x, y)


def resize(window, width, height):
    xdotool("windowsize", "--sync", window, width, height)


def mouse_move(x, y):
    # --sync waits for a motion event, and none comes when the pointer is already there.
    xdotool("mousemove", x, y)


def click_at(x, y, button=1):
    xdotool("mousemove", x, y, "click", button)


def key(*keys, window=None):
    """Key presses as xdotool names them (ctrl+shift+grave, F7, KP_0). With window, sent to
    that window as synthetic events; without, through XTEST like a real keyboard."""
    where = ["--window", window] if window is not None else []
    xdotool("key", "--clearmodifiers", *where, *keys)


def type_text(text):
    xdotool("type", "--delay", 20, text)


def selection_owner(name):
    """The window owning an X selection (_NET_SYSTEM_TRAY_S0, _NET_WM_CM_S0), or 0."""
    x = Xlib()
    check(x.open(), "cannot open the display " + os.environ.get("DISPLAY", "(unset)"))
    try:
        return x.selection_owner(name)
    finally:
        x.close()


def page_point(window, load_report, element, anchor="bottom"):
    """Root coordinates of the centre of an element that a page's load report lists.
    A page fills its window's width; anchor says which edge of the client area it sits on
    (a page under the title bar sits on the bottom one)."""
    rects = load_report.get("elements") or {}
    check(element in rects, f"the page did not report an element {element!r}: {sorted(rects)}")
    r = rects[element]
    g = geometry(window)
    scale = load_report.get("devicePixelRatio") or 1
    top = g.y if anchor == "top" else g.y + g.height - round(load_report["innerHeight"] * scale)
    return (g.x + round((r["x"] + r["width"] / 2) * scale),
            top + round((r["y"] + r["height"] / 2) * scale))


def screenshot_dir():
    path = pathlib.Path(os.environ.get("ZANDREL_SCREENSHOTS") or
                        os.path.join(os.getcwd(), "e2e-screenshots"))
    path.mkdir(parents=True, exist_ok=True)
    return path


def screenshot(name, window=None):
    """A PNG of the screen, or of one window with its frame as it shows on the screen (cut out
    of the composited root, overlays included), written outside the sandbox; prints its path."""
    safe = re.sub(r"[^A-Za-z0-9_.-]+", "-", name)
    path = screenshot_dir() / f"{safe}.png"
    args = ["import", "-window", "root"]
    if window is not None:
        g = geometry(window, frame=True)
        args += ["-crop", f"{g.width}x{g.height}+{max(g.x, 0)}+{max(g.y, 0)}", "+repage"]
    run(args + [str(path)], timeout=20)
    print(f"screenshot: {path}", flush=True)
    return path


def pixels(path, x, y, width, height):
    """The (r, g, b) of every pixel of a rectangle of a PNG, row by row, in one convert call."""
    text = run(["convert", str(path), "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-depth",
                "8", "txt:-"]).stdout
    found = re.findall(r"^\s*\d+,\d+:\s*\(\s*(\d+),\s*(\d+),\s*(\d+)", text, re.M)
    check(len(found) == width * height, f"cannot read {width}x{height}+{x}+{y} of {path}")
    return [tuple(int(v) for v in m) for m in found]


def pixel(path, x, y):
    """The (r, g, b) of one pixel of a PNG, 0..255 each."""
    text = run(["convert", str(path), "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"]).stdout
    m = re.search(r"\(\s*(\d+),\s*(\d+),\s*(\d+)", text.splitlines()[-1] if text else "")
    check(m, f"cannot read pixel {x},{y} of {path}: {text!r}")
    return tuple(int(v) for v in m.groups())


# --- processes -----------------------------------------------------------------------------------

def stop_popen(popen, ask, timeout=5.0):
    """Asks a running program to end (ask()), kills it after timeout s; its exit code."""
    if popen.poll() is None:
        ask()
        try:
            popen.wait(scaled(timeout))
        except subprocess.TimeoutExpired:
            popen.kill()
            popen.wait()
    return popen.returncode


def descendants(root):
    """The pids of root's process tree, root included."""
    parent = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        parent[int(stat.parent.name)] = int(fields[1])
    tree, todo = {root}, [root]
    while todo:
        pid = todo.pop()
        for child, ppid in parent.items():
            if ppid == pid and child not in tree:
                tree.add(child)
                todo.append(child)
    return tree


def web_processes(root):
    """The pids of WebKit's web processes in root's tree (started through its sandbox launcher)."""
    found = []
    for pid in descendants(root) - {root}:
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if os.path.basename(exe) == "WebKitWebProcess":
            found.append(pid)
    return sorted(found)


class Process:
    """A program started by a test, its output kept in the sandbox's logs folder."""

    def __init__(self, name, args, env=None, cwd=None):
        self.name = name
        self.args = [str(a) for a in args]
        logs = sandbox_dir() / "logs"
        logs.mkdir(exist_ok=True)
        stamp = f"{name}-{time.monotonic_ns()}"
        self.out_path = logs / f"{stamp}.out"
        self.err_path = logs / f"{stamp}.err"
        full_env = dict(os.environ)
        full_env.update({k: str(v) for k, v in (env or {}).items()})
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            try:
                self.popen = subprocess.Popen(self.args, stdin=subprocess.DEVNULL, stdout=out,
                                              stderr=err, env=full_env, cwd=cwd)
            except OSError as e:
                raise E2EFailure(f"cannot start {name} ({self.args[0]}): {e}")
        self.pid = self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def wait_exit(self, timeout=20.0):
        """The exit code; fails when the program still runs after timeout seconds."""
        timeout = scaled(timeout)
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise E2EFailure(f"{self.name} (pid {self.pid}) still runs after {timeout:g} s")

    def stop(self, timeout=5.0):
        return stop_popen(self.popen, lambda: self.popen.send_signal(signal.SIGTERM), timeout)

    def output(self):
        return self.out_path.read_text("utf-8", "replace")

    def errors(self):
        return self.err_path.read_text("utf-8", "replace")


# The client, run with it, says on standard error that its back end was torn down.
TRACE_TEARDOWN = {"ZANDREL_TRACE_TEARDOWN": "1"}
TORN_DOWN = "zandrel: back end destroyed"


def check_clean_end(client, what, code=0, timeout=20.0):
    """The traced client ends with code, its back end torn down (no crash on the way out)."""
    got = client.wait_exit(timeout)
    errors = client.errors()
    check(got == code, f"{what}: ended with {got}, not {code}: {errors[-600:]}")
    check(TORN_DOWN in errors, f"{what}: the back end was not torn down: {errors[-600:]}")


class Game(Process):
    """The game stand-in; window is its X window once mapped."""

    def __init__(self, path, args, since, timeout):
        super().__init__("game", [path, *args])
        mapped = wait_game(timeout, since, event="map", pid=self.pid)
        self.window = mapped["window"]


class Context:
    """One check's view of the test run: paths from the command line and what it started."""

    def __init__(self, name, client, game, args):
        self.name = name
        self.client_path = client
        self.game_path = game
        self.args = args
        self.processes = []

    def start(self, name, args, env=None, cwd=None):
        proc = Process(name, args, env, cwd)
        self.processes.append(proc)
        return proc

    def start_client(self, args=(), env=None, cwd=None):
        check(self.client_path, "no client: pass --client PATH or set ZANDREL_CLIENT")
        return self.start("client", [self.client_path, *args], env, cwd)

    def start_game(self, args=(), timeout=20.0):
        check(self.game_path, "no game stand-in: pass --game PATH or set ZANDREL_GAME")
        game = Game(self.game_path, args, mark(), timeout)
        self.processes.append(game)
        return game

    def screenshot(self, name, window=None):
        return screenshot(f"{self.name}-{name}", window)

    def stop_all(self):
        for proc in reversed(self.processes):
            proc.stop()
        self.processes.clear()

    def forget_files(self):
        """Drops the pages and update files a check left, so the next check starts clean."""
        for folder in ("www", "update"):
            path = sandbox_dir() / folder
            shutil.rmtree(path, ignore_errors=True)
            path.mkdir()


def tail(path, lines=12):
    try:
        text = pathlib.Path(path).read_text("utf-8", "replace").splitlines()
    except FileNotFoundError:
        return []
    return text[-lines:]


def explain_failure(t):
    """What the check left behind: the screen, the latest reports, the programs' errors."""
    try:
        t.screenshot("failure")
    except Exception as e:
        print(f"  (no screenshot: {e})")
    for file in REPORT_FILES:
        for line in tail(reports_dir() / file, 8):
            print(f"  {file}: {line}")
    for proc in t.processes:
        for line in tail(proc.err_path, 15):
            print(f"  {proc.name} stderr: {line}")


def run_e2e_test(*checks):
    """Runs each check(t) in turn; exits 0 when all held, 1 otherwise."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", default=os.environ.get("ZANDREL_CLIENT"))
    parser.add_argument("--game", default=os.environ.get("ZANDREL_GAME"))
    known, rest = parser.parse_known_args()
    script = pathlib.Path(sys.argv[0]).stem
    print(f"time-outs x{TIME_SCALE:g}", flush=True)
    failed = 0
    for fn in checks:
        t = Context(f"{script}-{fn.__name__}", known.client, known.game, rest)
        print(f"--- {fn.__name__}", flush=True)
        try:
            fn(t)
        except Exception as e:
            failed += 1
            kind = "" if isinstance(e, E2EFailure) else f"{type(e).__name__}: "
            print(f"FAIL {fn.__name__}: {kind}{e}", flush=True)
            if not isinstance(e, E2EFailure):
                traceback.print_exc(file=sys.stdout)
            else:
                print("".join(traceback.format_tb(e.__traceback__)[-2:]).rstrip())
            explain_failure(t)
        else:
            print(f"ok   {fn.__name__}", flush=True)
        finally:
            t.stop_all()
            t.forget_files()
    print(f"{script}: {len(checks) - failed} passed, {failed} failed", flush=True)
    sys.exit(1 if failed else 0)
