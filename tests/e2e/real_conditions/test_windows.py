"""The program's start and end and its windows from outside: no display, the signals a session
ends it with, focus that shows nothing, and the language the title bar speaks. The real client
in the sandbox."""

import json
import shutil
import signal
import time

import e2e
from e2e import check

import conditions as c

BAR = 28
CLOSE_X, MAXIMIZE_X = -23, -69  # points of the bar's buttons from its right edge


def fresh_config():
    shutil.rmtree(e2e.config_dir(), ignore_errors=True)


def without_a_display_it_says_so(t):
    client = t.start_client(env={"DISPLAY": "", "WAYLAND_DISPLAY": ""})
    code = client.wait_exit(20)
    check(code not in (0, 1), f"ended with {code}: {client.errors()[-400:]}")
    check("Zandrel не запустился" in client.errors(), f"said {client.errors()[-400:]!r}")


def a_second_start_without_a_display_hands_over_and_ends_with_0(t):
    fresh_config()
    client, _ = c.start(t)
    main = c.main_window(client)
    e2e.xdotool("windowminimize", "--sync", main)
    e2e.eventually(lambda: not c.mapped(main), "main minimized")
    second = t.start_client(env={"DISPLAY": "", "WAYLAND_DISPLAY": ""})
    code = second.wait_exit(20)
    check(code == 0, f"the second start ended with {code}: {second.errors()[-400:]}")
    e2e.eventually(lambda: c.mapped(main), "main raised by the hand-over", timeout=20)
    check(client.alive(), "the first instance ended")


def quit_signals_end_through_the_normal_exit(t):
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        fresh_config()
        client, _ = c.start(t, env=e2e.TRACE_TEARDOWN)
        main = c.main_window(client)
        e2e.move(main, 150, 90)
        e2e.eventually(lambda: (e2e.geometry(main).x, e2e.geometry(main).y) == (150, 90),
                       "main moved")
        e2e.settle(0.5)
        client.popen.send_signal(sig)
        e2e.check_clean_end(client, sig.name, timeout=10)
        text = e2e.read_config(".window-state.json")
        check(text is not None, f"{sig.name}: no .window-state.json")
        saved = json.loads(text)["main"]
        check((saved["x"], saved["y"]) == (150, 90), f"{sig.name}: saved {saved}")


def start_with_a_pairing_link(t):
    """The client on a dashboard with a link to the companion's pairing page: (client, main
    window, the dashboard's load report)."""
    fresh_config()
    companion = e2e.companion_url()
    c.site_page("/dashboard.html", "dashboard", body=f"""
<a id="pair-link" href="{companion}/pair?manual=1" target="_blank"
   style="display: block; width: 300px; height: 60px">pair</a>""")
    client, load = c.start(t)
    return client, c.main_window(client), load


def returning_from_pairing_leaves_a_hidden_main_hidden(t):
    client, main, load = start_with_a_pairing_link(t)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(main, load, "pair-link"))
    pair = c.client_window(client, "Rust+")
    pair_load = e2e.wait_report(since=since, page="companion-pair", event="load")

    # "main" closed to the tray, then the companion hands its token over.
    g = e2e.geometry(main)
    e2e.click_at(g.x + g.width + CLOSE_X, g.y + BAR // 2)
    e2e.eventually(lambda: not c.mapped(main), "main hidden")
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(pair, pair_load, "send-token", anchor="top"))
    e2e.wait_report(since=since, page="pair", event="load",
                    href=e2e.site_url() + "/pair#token=a%20b%2Fc")
    e2e.eventually(lambda: not c.mapped(pair), "pair closing")
    e2e.settle(1.0)
    check(not c.mapped(main), "returning from pairing showed the hidden main window")


def the_pairing_window_has_the_programs_icon(t):
    client, main, load = start_with_a_pairing_link(t)
    e2e.click_at(*e2e.page_point(main, load, "pair-link"))
    pair = c.client_window(client, "Rust+")
    icons = {name: e2e.xprop(w, "_NET_WM_ICON") for name, w in (("main", main), ("pair", pair))}
    check(icons["main"], "main has no icon")
    check(icons["pair"] == icons["main"], f"pair's icon is not main's: {str(icons['pair'])[:80]}")


def tooltip_width(client, window, x_from_right):
    """The width of the tooltip the bar shows over the button at that point."""
    g = e2e.geometry(window)
    e2e.mouse_move(g.x + g.width // 2, g.y + 300)
    time.sleep(0.4)
    x, y = g.x + g.width + x_from_right, g.y + BAR // 2
    e2e.mouse_move(x, y)
    time.sleep(0.2)
    e2e.mouse_move(x + 1, y)

    def tip():
        for w in e2e.search_windows(pid=client.pid):
            if "TOOLTIP" in (e2e.xprop(w, "_NET_WM_WINDOW_TYPE") or ""):
                return e2e.geometry(w).width
        return None
    return e2e.eventually(tip, "the bar's tooltip", 10)


def the_bar_speaks_the_language_of_the_locale_name(t):
    # No Russian locale is generated here: only the name in LANG says Russian.
    widths = {}
    for lang in ("C.UTF-8", "ru_RU.UTF-8"):
        env = {"LANG": lang, "LC_ALL": "", "LC_MESSAGES": "", "LANGUAGE": ""}
        since = e2e.mark()
        client, load = c.start(t, env=env)
        russian = lang.startswith("ru")
        check(load["language"].startswith("ru") == russian,
              f"LANG={lang}: the site's page has navigator.language {load['language']!r}")
        asked = e2e.find(e2e.REQUESTS, since, path="/dashboard")
        check(asked and asked[0]["acceptLanguage"].startswith("ru") == russian,
              f"LANG={lang}: the site was asked in {asked and asked[0]['acceptLanguage']!r}")
        main = c.main_window(client)
        widths[lang] = [tooltip_width(client, main, x) for x in (CLOSE_X, MAXIMIZE_X)]
        t.screenshot(f"bar-{lang}")
        client.stop()
    # "Закрыть" and "Развернуть" are wider than "Close" and "Maximize".
    english, russian = widths["C.UTF-8"], widths["ru_RU.UTF-8"]
    check(all(r > e + 8 for e, r in zip(english, russian)),
          f"the bar's tooltips are {russian} wide in Russian, {english} in English")


e2e.run_e2e_test(without_a_display_it_says_so,
                 a_second_start_without_a_display_hands_over_and_ends_with_0,
                 the_pairing_window_has_the_programs_icon, quit_signals_end_through_the_normal_exit,
                 returning_from_pairing_leaves_a_hidden_main_hidden,
                 the_bar_speaks_the_language_of_the_locale_name)
