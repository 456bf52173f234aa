"""Closing the main window: hiding to the tray and back, or ending with its place kept; the
tray's Quit."""

import json

import e2e
from e2e import check
from window import (CLOSE_X, click_bar, client_windows, drop_site_page, fresh_config, mapped,
                    park_pointer, start, wait_until)


def tray_icon(client, window):
    icons = [w for w in client_windows(client) - {window} if e2e.geometry(w).width <= 64]
    check(len(icons) == 1, f"no single tray icon among the client's windows: {icons}")
    return icons[0]


def close_hides_to_tray_and_tray_shows(t):
    fresh_config()
    client, window, _ = start(t, env=e2e.TRACE_TEARDOWN)
    before = client_windows(client)
    click_bar(window, CLOSE_X, park=False)
    wait_until(lambda: not mapped(window), "hiding main")
    check(client.alive(), f"the client ended on close ({client.popen.poll()})")
    e2e.click_at(*e2e.geometry(tray_icon(client, window)).centre())
    wait_until(lambda: mapped(window), "the tray bringing main back")
    park_pointer(window)
    check(client_windows(client) == before, "the client's windows changed")

    # The menu: Open, the close-to-tray mark, a separator, Quit.
    e2e.click_at(*e2e.geometry(tray_icon(client, window)).centre(), button=3)
    wait_until(lambda: any("POPUP_MENU" in (e2e.xprop(w, "_NET_WM_WINDOW_TYPE") or "")
                           for w in e2e.search_windows(pid=client.pid)), "the tray's menu")
    e2e.xdotool("key", "Down", "Down", "Down", "Return")
    e2e.check_clean_end(client, "the tray's Quit")




def close_without_tray_exits_and_keeps_window_state(t):
    fresh_config()
    e2e.config_dir().mkdir(parents=True, exist_ok=True)
    (e2e.config_dir() / "settings.json").write_text('{"closeToTray":false,"editHotkey":null}')
    drop_site_page("dashboard.html", "dashboard")
    client, window, _ = start(t, env=e2e.TRACE_TEARDOWN)
    since = e2e.mark()
    e2e.move(window, 120, 70)
    e2e.resize(window, 1300, 820)
    e2e.wait_report(since=since, page="dashboard", event="resize", innerWidth=1300)
    g = e2e.geometry(window)
    check((g.width, g.height) == (1300, 820), f"the window is {g}")
    click_bar(window, CLOSE_X, park=False)
    e2e.check_clean_end(client, "closing main with close-to-tray off")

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
