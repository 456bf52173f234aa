/* The game stand-in of the end-to-end tests, built under the game client's file name.
 *
 *   rustclient.exe [--size WxH] [--pos X,Y] [--fullscreen] [--title TEXT] [--colour RRGGBB]
 *
 * A normal decorated window in one solid colour. It reports as JSON lines to
 * $SANDBOX_REPORTS/game.jsonl: "start", "map" (with its window id), every "button" press and
 * "key" press, "focus-in" and "focus-out", and "exit". It ends on SIGTERM, SIGINT or the window
 * manager's close request. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

/* Holds the number of the stop signal, or 0; volatile sig_atomic_t keeps the handler's store
   visible to the main loop, which reports it at exit. */
static volatile sig_atomic_t stop_signal = 0;

/* Only records the signal; everything else happens in the main loop after its next wait. */
static void on_signal(int sig) {
    stop_signal = sig;
}

struct options {
    unsigned width, height;
    /* positioned is set only by --pos and decides whether the position goes into the size hints as
       user-chosen. */
    int x, y, positioned, fullscreen;
    const char* title;
    /* 0xRRGGBB, as parsed from --colour. */
    unsigned long colour;
};

/* Wall-clock seconds with a microsecond part, the "time" field of every report. */
static double now(void) {
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

/* One write per line, on an O_APPEND descriptor, so lines of concurrent writers never mix. */
static void report(int fd, const char* fmt, ...) {
    char line[512];
    int n = snprintf(line, sizeof line, "{\"time\": %.6f, \"pid\": %ld, ", now(), (long)getpid());
    va_list ap;
    va_start(ap, fmt);
    /* Two bytes are held back for the closing brace and newline. vsnprintf returns the length it
       wanted, so on truncation n can pass the buffer; the clamp below then sets n to 509, '}' and
       '\n' land at 509 and 510, and 511 bytes are written with the text cut off. */
    n += vsnprintf(line + n, sizeof line - (size_t)n - 2, fmt, ap);
    va_end(ap);
    if (n > (int)sizeof line - 3) n = (int)sizeof line - 3;
    line[n++] = '}';
    line[n++] = '\n';
    /* With no report file (fd -1) the line is built and dropped. */
    if (fd >= 0 && write(fd, line, (size_t)n) < 0) perror("rustclient.exe: report");
}

/* A JSON string body for a key name: X key names are plain ASCII words. */
static void json_safe(char* out, size_t size, const char* in) {
    /* Quotes, backslashes and control characters are dropped rather than escaped; at most size-1
       bytes are copied, the result is always terminated, and a NULL input gives an empty string. */
    size_t j = 0;
    for (; in && *in && j + 1 < size; ++in)
        if (*in != '"' && *in != '\\' && (unsigned char)*in >= 0x20) out[j++] = *in;
    out[j] = '\0';
}

static int parse_args(int argc, char** argv, struct options* o) {
    /* An option taking a value moves i past it only when the value parsed; a bad or missing value
       or an unknown option prints the usage and returns 0, on which main exits with 2. For example
       "--size 0x600" fails the size check and ends parsing. */
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : NULL;
        if (!strcmp(a, "--fullscreen")) {
            o->fullscreen = 1;
        } else if (!strcmp(a, "--size") && v && sscanf(v, "%ux%u", &o->width, &o->height) == 2 &&
                   o->width > 0 && o->height > 0) {
            ++i;
        } else if (!strcmp(a, "--pos") && v && sscanf(v, "%d,%d", &o->x, &o->y) == 2) {
            o->positioned = 1;
            ++i;
        } else if (!strcmp(a, "--title") && v) {
            o->title = v;
            ++i;
        } else if (!strcmp(a, "--colour") && v && strlen(v) == 6 &&
                   strspn(v, "0123456789abcdefABCDEF") == 6) {
            o->colour = strtoul(v, NULL, 16);
            ++i;
        } else {
            fprintf(stderr,
                    "usage: rustclient.exe [--size WxH] [--pos X,Y] [--fullscreen] [--title TEXT] "
                    "[--colour RRGGBB]\n");
            return 0;
        }
    }
    return 1;
}

static Window make_window(Display* dpy, const struct options* o) {
    int screen = DefaultScreen(dpy);
    XSetWindowAttributes attrs = {0};
    attrs.background_pixel = o->colour; /* a TrueColor visual: the pixel is the RGB value */
    /* StructureNotifyMask brings MapNotify, reported as "map"; FocusChangeMask brings the focus
       events. */
    attrs.event_mask =
        ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask | FocusChangeMask;
    Window w = XCreateWindow(dpy, RootWindow(dpy, screen), o->x, o->y, o->width, o->height, 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                             &attrs);

    XSizeHints* size = XAllocSizeHints();
    XWMHints* wm = XAllocWMHints();
    XClassHint* cls = XAllocClassHint();
    /* The hints are set only if all three allocations succeeded; either way each one is freed
       afterwards. */
    if (size && wm && cls) {
        /* USPosition and PPosition are set only with --pos, so without it the window manager may
           place the window as it likes. */
        size->flags = PSize | (o->positioned ? (USPosition | PPosition) : 0);
        size->width = (int)o->width;
        size->height = (int)o->height;
        size->x = o->x;
        size->y = o->y;
        /* input True with NormalState: the window accepts keyboard focus and maps shown rather
           than iconified. */
        wm->flags = InputHint | StateHint;
        wm->input = True;
        wm->initial_state = NormalState;
        cls->res_name = "rustclient.exe";
        cls->res_class = "RustStandIn";
        Xutf8SetWMProperties(dpy, w, o->title, o->title, NULL, 0, size, wm, cls);
    }
    XFree(size);
    XFree(wm);
    XFree(cls);

    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    (const unsigned char*)o->title, (int)strlen(o->title));
    /* Format-32 properties are passed to Xlib as arrays of long, hence the long here. */
    long pid = (long)getpid();
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, (const unsigned char*)&pid, 1);
    if (o->fullscreen) {
        /* Setting _NET_WM_STATE before mapping asks an EWMH window manager to map the window full
           screen. */
        Atom fs = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32,
                        PropModeReplace, (const unsigned char*)&fs, 1);
    }
    /* Registering WM_DELETE_WINDOW makes the close button arrive as a ClientMessage, handled in
       handle, instead of the window manager ending the connection. */
    Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, w, &del, 1);
    return w;
}

/* Each handled event becomes one report line; running is cleared only by the window manager's
   close request. */
static void handle(Display* dpy, const XEvent* ev, int out, Atom del, int* running) {
    switch (ev->type) {
        case MapNotify:
            report(out, "\"event\": \"map\", \"window\": %lu", ev->xmap.window);
            break;
        case ButtonPress:
            report(out,
                   "\"event\": \"button\", \"x\": %d, \"y\": %d, \"x_root\": %d, \"y_root\": %d, "
                   "\"button\": %u",
                   ev->xbutton.x, ev->xbutton.y, ev->xbutton.x_root, ev->xbutton.y_root,
                   ev->xbutton.button);
            break;
        case KeyPress: {
            XKeyEvent key = ev->xkey;
            /* Index 0 ignores modifiers, so Shift+a is reported as "a", with the modifiers given
               in "state". */
            KeySym sym = XLookupKeysym(&key, 0);
            char name[64];
            json_safe(name, sizeof name, sym == NoSymbol ? "" : XKeysymToString(sym));
            report(out, "\"event\": \"key\", \"keycode\": %u, \"keysym\": \"%s\", \"state\": %u",
                   key.keycode, name, key.state);
            break;
        }
        case FocusIn:
        case FocusOut:
            /* Only normal focus changes and those during a grab are reported; changes caused by a
               grab starting or ending are left out. */
            if (ev->xfocus.mode == NotifyNormal || ev->xfocus.mode == NotifyWhileGrabbed)
                report(out, "\"event\": \"%s\"", ev->type == FocusIn ? "focus-in" : "focus-out");
            break;
        case ClientMessage:
            /* Any ClientMessage whose first data item is WM_DELETE_WINDOW ends the loop. */
            if ((Atom)ev->xclient.data.l[0] == del) *running = 0;
            break;
        default:
            break;
    }
    (void)dpy;
}

int main(int argc, char** argv) {
    /* Defaults: 800x600 at 0,0, not positioned, not full screen. */
    struct options o = {800, 600, 0, 0, 0, 0, "Rust stand-in", 0x8b2a1a};
    if (!parse_args(argc, argv, &o)) return 2;

    /* Reports go to $SANDBOX_REPORTS/game.jsonl only when that variable is set and not empty; if
       opening fails, out stays -1 and every report is dropped. */
    const char* reports = getenv("SANDBOX_REPORTS");
    int out = -1;
    if (reports && *reports) {
        char path[4096];
        snprintf(path, sizeof path, "%s/game.jsonl", reports);
        /* O_APPEND keeps each single write whole at the file's end, which report relies on. */
        out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out < 0) fprintf(stderr, "rustclient.exe: %s: %s\n", path, strerror(errno));
    }

    /* The handlers are installed before the display is opened. */
    struct sigaction sa = {0};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "rustclient.exe: cannot open the display\n");
        return 1;
    }
    Window w = make_window(dpy, &o);
    /* Looked up again here for matching close requests in handle; the same name gives the same
       atom. */
    Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    /* "start" carries the window id before the window is mapped; "map" follows when MapNotify
       arrives. */
    report(out, "\"event\": \"start\", \"window\": %lu", w);
    XMapWindow(dpy, w);
    XFlush(dpy);

    int running = 1;
    int fd = ConnectionNumber(dpy);
    while (running && !stop_signal) {
        /* Events already read into Xlib's queue do not wake select on the socket, so the queue is
           drained before each wait. */
        while (running && XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            handle(dpy, &ev, out, del, &running);
        }
        if (!running) break;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        /* The 100 ms timeout bounds how long a stop signal can go unnoticed. */
        struct timeval tick = {0, 100000}; /* signals are looked at between waits */
        /* A wait broken by a signal (EINTR) just loops back to check stop_signal; any other select
           error ends the loop. */
        if (select(fd + 1, &fds, NULL, NULL, &tick) < 0 && errno != EINTR) break;
    }
    /* signal is 0 when the loop ended through the close request. */
    report(out, "\"event\": \"exit\", \"signal\": %d", (int)stop_signal);
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
    if (out >= 0) close(out);
    return 0;
}
