"""The GTK back end in the sandbox, through the smoke program (smoke.cpp beside this file).

Run by ctest (e2e_smoke) as: scripts/sandbox.sh -- python3 test_smoke.py --smoke PATH.
"""

import argparse
import json
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "harness"))
import e2e  # noqa: E402
from e2e import check  # noqa: E402

SITE = "zandrel.test"
SIGN_IN = "id.zandrel.test"
TITLE = "Zandrel smoke"
BAR = 40  # logical pixels, as smoke.cpp lays out

# The remote page: what it got from the bridge and the shell, reported to its own server.
PAGE_SCRIPT = """
const report = window.__zreport;
const call = (cmd, args) => window.__shell_invoke(cmd, args).then(
  value => ({ok: true, value}), error => ({ok: false, error: String(error)}));
addEventListener('resize', () => report('resize', {width: innerWidth, height: innerHeight}));
addEventListener('load', async () => {
  const out = {start: window.__smoke_start || null};
  out.echo = await call('smoke_echo', {from: 'page'});
  out.local = await call('smoke_local_only');
  out.denied = window.open('https://SITE/smoke/denied.html') === null;
  const popup = window.open('about:blank');
  out.popup = popup !== null;
  if (popup) {
    popup.document.title = 'written by the opener';
    out.popup_title = popup.document.title;
  }
  await report('checks', out);
  await call('smoke_eval', {value: 42});
  setTimeout(() => {
    location.href = '/smoke/forbidden.html';
    setTimeout(() => report('still-here', {href: location.href}), 1500);
  }, 300);
});
""".replace("SITE", SITE)

PAGE_BODY = (f'<iframe id="frame" src="https://{SIGN_IN}/smoke/frame.html" '
             'style="width: 200px; height: 80px; border: 0"></iframe>'
             f"<script>{PAGE_SCRIPT}</script>")

FRAME_SCRIPT = """
addEventListener('load', async () => {
  let answer;
  try {
    answer = {ok: true, value: await window.__shell_invoke('smoke_echo', {from: 'frame'})};
  } catch (error) {
    answer = {ok: false, error: String(error)};
  }
  window.__zreport('frame-call', Object.assign(answer, {start: window.__smoke_start || null}));
});
"""


def smoke_path(t):
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", required=True)
    return parser.parse_known_args(t.args)[0].smoke


def drop_pages():
    e2e.drop_page(SITE, "/smoke/page.html", e2e.standin_page(
        "smoke-page", PAGE_BODY, style="html, body { height: 100%; background: rgb(30, 30, 200); }"))
    e2e.drop_page(SIGN_IN, "/smoke/frame.html", e2e.standin_page(
        "smoke-frame", f"<script>{FRAME_SCRIPT}</script>"))


def lines(proc):
    out = []
    for line in proc.output().splitlines():
        try:
            out.append(json.loads(line))
        except json.JSONDecodeError:
            pass
    return out


def wait_line(proc, timeout=20.0, since=0, **fields):
    """The first JSON line of the smoke program's output (from index since) with these fields."""
    deadline = time.monotonic() + e2e.scaled(timeout)
    while True:
        seen = lines(proc)
        for line in seen[since:]:
            if e2e.matches(line, fields):
                return line
        if not proc.alive():
            raise e2e.E2EFailure(f"smoke ended ({proc.popen.returncode}): {proc.errors()[-2000:]}")
        if time.monotonic() > deadline:
            shown = "\n".join("    " + json.dumps(x) for x in seen[-10:])
            raise e2e.E2EFailure(f"smoke printed no line with {fields} within {timeout:g} s:\n"
                                 f"{shown or '    (nothing)'}")
        time.sleep(0.05)


def start(t):
    drop_pages()
    since = e2e.mark()
    proc = t.start("smoke", [smoke_path(t), "https://" + SITE])
    window = e2e.wait_window(name=e2e.exact(TITLE))
    return proc, window, since


def pages_and_calls(t):
    proc, _, since = start(t)

    # The local page came from the asset scheme and its calls were answered by the shell.
    bar = wait_line(proc, view="bar", event="load")
    check(bar["href"] == "app://localhost/smoke.html", f"bar address {bar['href']}")
    check(bar["missing"] == 404, f"a missing asset answered {bar['missing']}")
    answer = bar["answer"]
    check(answer.get("echo") == {"args": {"from": "bar"}, "webview": "bar", "window": "main"},
          f"echo to the local page: {answer}")
    check(answer.get("local") == "local", f"local-only command from the local page: {answer}")
    check(answer.get("bytes") == {"bytes": [1, 2, 3, 250]}, f"a byte body: {answer}")
    check(answer.get("later") == {"later": {"n": 7}}, f"an answer from a worker: {answer}")

    # The remote page over HTTPS: answered, refused by origin, popups denied and created.
    checks = e2e.wait_report(since=since, host=SITE, page="smoke-page", event="checks")
    check(checks["start"] == "main frame only", f"start script in the main frame: {checks}")
    check(checks["echo"] == {"ok": True, "value": {"args": {"from": "page"}, "webview": "page",
                                                   "window": "main"}}, f"echo: {checks['echo']}")
    check(checks["local"] == {"ok": False,
                              "error": "Command smoke_local_only not allowed by ACL"},
          f"local-only command from the site: {checks['local']}")
    check(checks["denied"] is True, "a denied window.open did not give null")
    check(checks["popup"] is True, "the created popup did not reach the page")
    check(checks.get("popup_title") == "written by the opener",
          f"the popup is not the opener's window: {checks}")
    wait_line(proc, event="new-window", url=f"https://{SITE}/smoke/denied.html", opener="page")
    wait_line(proc, event="popup-created", label="popup-0")
    check(not e2e.search_windows(name=e2e.exact("smoke popup")), "the popup is on the screen")
    check(e2e.search_windows(name=e2e.exact("smoke popup"), visible=False),
          "no window for the hidden popup")

    # A cross-origin frame has an origin of its own, and no main-frame start script.
    frame = e2e.wait_report(since=since, host=SIGN_IN, page="smoke-frame", event="frame-call")
    check(frame["ok"] is False and frame["error"] == "Command smoke_echo not allowed by ACL",
          f"a cross-origin frame's call: {frame}")
    check(frame["start"] is None, "the main frame's start script ran in the frame")

    # The shell's script evaluation reached the page.
    evaluated = e2e.wait_report(since=since, host=SITE, page="smoke-page", event="eval")
    check(evaluated["value"] == 42, f"evaluated script: {evaluated}")

    # A refused navigation never leaves the page. (The main frame is known only at the response:
    # the address is asked for, but what it answers never comes up.)
    wait_line(proc, event="navigation", url=f"https://{SITE}/smoke/forbidden.html",
              allowed=False)
    still = e2e.wait_report(since=since, host=SITE, page="smoke-page", event="still-here")
    check(still["href"] == f"https://{SITE}/smoke/page.html", f"the page moved: {still}")
    check(not e2e.find(since=since, href=f"https://{SITE}/smoke/forbidden.html"),
          "the refused address came up")


def layout_and_resize(t):
    proc, window, since = start(t)
    wait_line(proc, view="bar", event="load")
    painted = e2e.wait_report(since=since, host=SITE, page="smoke-page", event="painted")
    scale = painted.get("devicePixelRatio") or 1
    g = e2e.geometry(window)
    check((g.width, g.height) == (800 * scale, 600 * scale), f"window {g}")
    check((painted["innerWidth"], painted["innerHeight"]) == (800, 600 - BAR),
          f"page size before the resize: {painted}")

    # The screen shows the bar strip above the page, and after a resize both views follow.
    wait_line(proc, view="bar", event="painted")
    colours_at(t, "layout", window, scale, 800, 600)
    mark = len(lines(proc))
    e2e.resize(window, 1000 * scale, 700 * scale)
    wait_line(proc, since=mark, event="layout", width=1000 * scale, height=700 * scale)
    e2e.wait_report(since=since, host=SITE, page="smoke-page", event="resize", width=1000,
                    height=700 - BAR)
    wait_line(proc, since=mark, view="bar", event="resize", width=1000, height=BAR)
    colours_at(t, "resized", window, scale, 1000, 700)


def colours_at(t, name, window, scale, width, height):
    """The bar's red across the top of the window and the page's blue below it, near both
    far corners. Polled: the compositor shows a new frame a moment after the page drew it."""
    points = {"bar": [(10, BAR // 2), (width - 10, BAR // 2)],
              "page": [(10, BAR + 100), (width - 10, height - 10)]}
    deadline = time.monotonic() + e2e.scaled(5)
    while True:
        shot = t.screenshot(name, window)
        wrong = []
        for view, spots in points.items():
            for x, y in spots:
                r, _, b = e2e.pixel(shot, x * scale, y * scale)
                red = r > 150 and b < 80
                if red != (view == "bar") or (view == "page" and not b > 150):
                    wrong.append(f"{view} at {x},{y}: {(r, b)}")
        if not wrong:
            return
        check(time.monotonic() < deadline, f"{name}: wrong colours: {wrong}")
        time.sleep(0.2)


def drag_region(t):
    proc, window, since = start(t)
    wait_line(proc, view="bar", event="load")
    e2e.wait_report(since=since, host=SITE, page="smoke-page", event="painted")
    before = e2e.geometry(window)
    x, y = before.x + 300, before.y + 10
    e2e.xdotool("mousemove", "--sync", x, y, "mousedown", 1)
    time.sleep(0.3)
    for step in range(1, 11):
        e2e.xdotool("mousemove", x + 12 * step, y + 8 * step)
        time.sleep(0.03)
    e2e.xdotool("mouseup", 1)
    deadline = time.monotonic() + e2e.scaled(5)
    while True:
        after = e2e.geometry(window)
        if (after.x - before.x, after.y - before.y) == (120, 80):
            break
        check(time.monotonic() < deadline, f"dragging the bar moved the window from {before} "
                                           f"to {after}, not by 120, 80")
        time.sleep(0.1)

    # A double click on the bar maximizes the window.
    e2e.xdotool("mousemove", "--sync", after.x + 200, after.y + 12, "click", "--repeat", 2,
                "--delay", 80, 1)
    deadline = time.monotonic() + e2e.scaled(5)
    while "_NET_WM_STATE_MAXIMIZED_VERT" not in (e2e.xprop(window, "_NET_WM_STATE") or ""):
        check(time.monotonic() < deadline, "a double click on the bar did not maximize")
        time.sleep(0.1)


def close_refused_then_allowed(t):
    proc, window, _ = start(t)
    wait_line(proc, view="bar", event="load")
    # The window manager's close (a delete request): refused, so the window stays.
    e2e.activate(window)
    e2e.key("alt+F4")
    wait_line(proc, event="close-requested", window="main", refused=True)
    check(e2e.geometry(window).viewable, "a refused close took the window away")
    # The program's own close a moment later goes through and ends it.
    wait_line(proc, event="closing")
    wait_line(proc, event="close-requested", window="main", refused=False)
    wait_line(proc, event="destroyed", window="main")
    code = proc.wait_exit()
    check(code == 0, f"smoke ended with {code}: {proc.errors()[-600:]}")
    refused = [x for x in lines(proc) if x.get("event") == "close-requested"]
    check(len(refused) == 2, f"close requests: {refused}")


e2e.run_e2e_test(pages_and_calls, layout_and_resize, drag_region, close_refused_then_allowed)
