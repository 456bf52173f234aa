"""Closing the main window: hiding to the tray and back, or ending with its place kept."""

import json

import e2e
from e2e import check
from window import (CLOSE_X, click_bar, client_windows, drop_site_page, fresh_config, mapped,
                    park_pointer, start, wait_until)


def close_hides_to_tray_and_tray_shows(t):
    fresh_config()
    client, window, _ = start(t)
    before = client_windows(client)
    click_bar(window, CLOSE_X, park=False)
    wait_until(lambda: not mapped(window), "hiding main")
    check(client.alive(), f"the client ended on close ({client.popen.poll()})")
    icons = [w for w in client_windows(client) - {window} if e2e.geometry(w).width <= 64]
    check(len(icons) == 1, f"no single tray icon among the client's windows: {icons}")
    e2e.click_at(*e2e.geometry(icons[0]).centre())
    wait_until(lambda: mapped(window), "the tray bringing main back")
    park_pointer(window)
    check(client_windows(client) == before, "the client's windows changed")




def close_without_tray_exits_and_keeps_window_state(t):
    fresh_config()
    e2e.config_dir().mkdir(parents=True, exist_ok=True)
    (e2e.config_dir() / "settings.json").write_text('{"closeToTray":false,"editHotkey":null}')
    drop_site_page("dashboard.html", "dashboard")
    client, window, _ = start(t)
    since = e2e.mark()
    e2e.move(window, 120, 70)
    e2e.resize(window, 1300, 820)
    e2e.wait_report(since=since, page="dashboard", event="resize", innerWidth=1300)
    g = e2e.geometry(window)
    check((g.width, g.height) == (1300, 820), f"the window is {g}")
    click_bar(window, CLOSE_X, park=False)
    code = client.wait_exit()
    check(code == 0, f"the client ended with {code}: {client.errors()[-600:]}")

    text = e2e.read_config(".window-state.json")
    check(text is not None, "no .window-state.json")
    state = json.loads(text)
    check(set(state) == {"main"}, f"window state for {sorted(state)}")
    main = state["main"]
    saved = (main["x"], main["y"], main["width"], main["height"])
    check(saved == (g.x, g.y, g.width, g.height), f"saved {saved}, the window was {g}")

    client, window, _ = start(t)
    again = e2e.geometry(window)
    check((again.x, again.y, again.width, again.height) == saved,
          f"restored to {again}, saved {saved}")




e2e.run_e2e_test(close_hides_to_tray_and_tray_shows, close_without_tray_exits_and_keeps_window_state)
