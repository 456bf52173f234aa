"""Where the overlay stands: over the game without taking its focus or clicks, following it,
hidden when another window, a closed game or a minimized main window says so."""

import time

import e2e
from e2e import check
from overlay import (PASS, check_hotkeys_released, click, main_window, over_game, same_rect,
                     stacking, start_with_game, toplevel_of, wait_until)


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
                 another_window_hides_the_overlay_and_releases_its_grabs,
                 overlay_follows_the_game_and_hides_when_it_closes,
                 minimizing_main_hides_page_and_restoring_shows_it)
