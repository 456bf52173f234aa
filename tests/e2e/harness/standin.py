#!/usr/bin/env python3
"""The stand-in service of the sandbox: the site, the sign-in site and the pairing companion.

    standin.py --sandbox DIR --cert PEM --key PEM --serve ROLE=HOST@ADDRESS... [--ready FILE]

One process serves every host, HTTPS on 443 and 8443 and plain HTTP on 80 of each address; the
address a connection came in on tells the host. Pages include /__standin.js, which POSTs what they
see to /__report on their own origin; each report becomes a JSON line in
SANDBOX_DIR/reports/reports.jsonl (with host, port and time), each request one in requests.jsonl.

Files a test drops into SANDBOX_DIR/www/HOST/ are served as they are and win over the built-in
pages (pages/ROLE/ beside this file). On the site, /api/desktop/latest.json serves
SANDBOX_DIR/update/latest.json (204 when absent) and /update/NAME the files of that folder;
while NAME.release exists there, only as many bytes of NAME as it says go out.

Any path on any host takes control keys in its query, for pages that redirect, answer late or set
cookies (see Controls below); such a request is recorded when it arrives, before any answer.
"""

import argparse
import http.server
import json
import mimetypes
import os
import pathlib
import ssl
import sys
import threading
import time
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
BUILTIN_PAGES = HERE / "pages"
MAX_REPORT = 1 << 20
LANGUAGE_PREFIXES = ("/ru/", "/en/")


class Service:
    """What every server shares: the sandbox folders, the host names and the report files."""

    def __init__(self, sandbox, roles):
        self.sandbox = pathlib.Path(sandbox)
        self.reports = self.sandbox / "reports"
        self.roles = roles  # role -> host
        self.lock = threading.Lock()

    def url(self, role):
        return "https://" + self.roles[role]

    def append(self, name, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self.lock, open(self.reports / name, "a", encoding="utf-8") as out:
            out.write(line)

    def template(self, text, role):
        for key, value in (("{{SITE_URL}}", self.url("site")), ("{{ID_URL}}", self.url("id")),
                           ("{{COMPANION_URL}}", self.url("companion")),
                           ("{{COMPANION_HOST}}", self.roles["companion"]),
                           ("{{HOST}}", self.roles[role]), ("{{ROLE}}", role)):
            text = text.replace(key, value)
        return text


def inside(root, relative):
    """The file under root for a request path, or None (no escaping the folder)."""
    try:
        candidate = (root / relative).resolve()
        root = root.resolve()
    except (OSError, ValueError):
        return None
    if candidate != root and root not in candidate.parents:
        return None
    return candidate if candidate.is_file() else None


def candidates(path):
    """Request path -> relative file names to try, in order."""
    rel = path.lstrip("/")
    names = [rel + "index.html" if rel == "" or rel.endswith("/") else rel]
    if rel and not rel.endswith("/") and "." not in rel.rsplit("/", 1)[-1]:
        names.append(rel + ".html")
    for prefix in LANGUAGE_PREFIXES:
        if path.startswith(prefix):
            names += candidates(path[len(prefix) - 1:])
    return names


# --- Controls: query keys that change how any path of any host answers ------------------------
#   __redirect=URL   answer 302 with that Location
#   __delay=S        answer after S seconds (at most MAX_DELAY)
#   __cookie=N=V     answer with Set-Cookie: N=V; Path=/ (the page itself as usual)
# GET and POST alike; a POST's body is read and its length recorded. The request's record is
# written as it arrives (with "arrived": true), so a test sees what was sent before any answer.
MAX_DELAY = 30.0
CONTROL_KEYS = ("__redirect", "__delay", "__cookie")


def controls_of(raw_path):
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(raw_path).query)
    return {key: query[key][0] for key in CONTROL_KEYS if key in query}


class Controlled:
    """What a controlled request asked for; applied by Handler.controlled."""

    def __init__(self, controls):
        self.location = controls.get("__redirect")
        try:
            self.delay = min(max(float(controls.get("__delay", 0)), 0.0), MAX_DELAY)
        except ValueError:
            self.delay = 0.0
        self.cookie = controls.get("__cookie")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZandrelStandIn/1"
    timeout = 15

    def setup(self):
        self.request.settimeout(self.timeout)
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def log_message(self, fmt, *args):
        pass

    @property
    def service(self):
        return self.server.service

    @property
    def role(self):
        return self.server.role

    @property
    def host(self):
        return self.service.roles[self.role]

    def record_request(self, status, **extra):
        if getattr(self, "arrival_recorded", False):
            return
        self.service.append("requests.jsonl", {**extra,
            "time": time.time(), "host": self.host, "port": self.server.server_address[1],
            "scheme": self.server.scheme, "method": self.command, "path": self.path,
            "status": status, "userAgent": self.headers.get("User-Agent", ""),
            "acceptLanguage": self.headers.get("Accept-Language", "")})

    def reply(self, status, body=b"", content_type="text/html; charset=utf-8", head=False):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in getattr(self, "extra_headers", ()):
            self.send_header(name, value)
        self.end_headers()
        if body and not head and status != 204:
            self.wfile.write(body)
        self.record_request(status)

    def do_GET(self):
        if not self.controlled(head=False):
            self.serve(head=False)

    def do_HEAD(self):
        if not self.controlled(head=True):
            self.serve(head=True)

    def controlled(self, head, body=None):
        """Answers a request with control keys; False for any other."""
        controls = controls_of(self.path)
        if not controls:
            return False
        asked = Controlled(controls)
        extra = {"arrived": True}
        if body is not None:
            extra["bodyLength"] = len(body)
        self.record_request(302 if asked.location else 200, **extra)
        if asked.delay:
            time.sleep(asked.delay)
        # One handler serves every request of a kept-alive connection.
        self.arrival_recorded = True
        self.extra_headers = []
        try:
            if asked.cookie:
                self.extra_headers.append(("Set-Cookie", asked.cookie + "; Path=/"))
            if asked.location:
                self.extra_headers.append(("Location", asked.location))
                self.reply(302, b"", head=head)
            else:
                self.serve(head)
        finally:
            self.arrival_recorded = False
            self.extra_headers = []
        return True

    def do_POST(self):
        if controls_of(self.path):
            self.controlled(head=False, body=self.discard_body())
            return
        path = urllib.parse.urlsplit(self.path).path
        if path != "/__report":
            self.discard_body()
            self.reply(405, b"only /__report takes a POST\n", "text/plain")
            return
        body = self.discard_body()
        try:
            data = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError):
            data = {"raw": body.decode("utf-8", "replace")}
        if not isinstance(data, dict):
            data = {"raw": data}
        record = {"time": time.time(), "host": self.host, "port": self.server.server_address[1]}
        record.update(data)
        self.service.append("reports.jsonl", record)
        self.reply(204)

    def discard_body(self):
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = 0
        if length < 0 or length > MAX_REPORT:
            self.close_connection = True
            return b""
        return self.rfile.read(length)

    def serve(self, head):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if path == "/__standin.js":
            self.builtin(BUILTIN_PAGES / "standin.js", head)
            return
        if self.role == "site" and path == "/api/desktop/latest.json":
            found = inside(self.service.sandbox / "update", "latest.json")
            if found is None:
                self.reply(204, head=head)
            else:
                self.reply(200, found.read_bytes(), "application/json", head)
            return
        if self.role == "site" and path.startswith("/update/"):
            found = inside(self.service.sandbox / "update", path[len("/update/"):])
            if found is None:
                self.not_found(head)
            elif not head and found.with_name(found.name + ".release").exists():
                self.reply_released(found)
            else:
                self.reply(200, found.read_bytes(), "application/octet-stream", head)
            return
        dropped = self.service.sandbox / "www" / self.host
        for name in candidates(path):
            found = inside(dropped, name)
            if found is not None:
                self.reply(200, found.read_bytes(), content_type_of(found), head)
                return
        for name in candidates(path):
            found = inside(BUILTIN_PAGES / self.role, name)
            if found is not None:
                self.builtin(found, head)
                return
        self.not_found(head)

    # --- downloads paced by the test: NAME.release beside NAME holds how many of its bytes
    # may go out; the rest waits until the number grows or the file goes away.
    def reply_released(self, file):
        body = file.read_bytes()
        gate = file.with_name(file.name + ".release")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.record_request(200)  # on the headers: a test can wait for the download to begin
        sent = 0
        while sent < len(body):
            try:
                upto = min(len(body), int(gate.read_text()))
            except FileNotFoundError:
                upto = len(body)
            except (OSError, ValueError):
                upto = sent
            if upto > sent:
                self.wfile.write(body[sent:upto])
                self.wfile.flush()
                sent = upto
            else:
                time.sleep(0.02)

    def builtin(self, file, head):
        text = self.service.template(file.read_text(encoding="utf-8"), self.role)
        self.reply(200, text.encode("utf-8"), content_type_of(file), head)

    def not_found(self, head):
        page = (BUILTIN_PAGES / "notfound.html").read_text("utf-8")
        text = self.service.template(page, self.role)
        self.reply(404, text.encode("utf-8"), head=head)


def content_type_of(file):
    kind = mimetypes.guess_type(file.name)[0] or "text/html"
    if kind.startswith("text/") or kind in ("application/javascript", "application/json"):
        kind += "; charset=utf-8"
    return kind


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    block_on_close = False

    def __init__(self, address, service, role, tls):
        self.service = service
        self.role = role
        self.scheme = "https" if tls else "http"
        super().__init__(address, Handler)
        if tls:
            # The handshake happens in the connection's own thread, so a silent client never
            # holds up the accept loop.
            self.socket = tls.wrap_socket(self.socket, server_side=True,
                                          do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        kind, value = sys.exc_info()[:2]
        if kind is not None and issubclass(kind, (ConnectionError, TimeoutError, ssl.SSLError)):
            return
        print(f"standin: {self.role} {self.scheme}: {kind.__name__ if kind else '?'}: {value}",
              file=sys.stderr, flush=True)


def parse_serve(text):
    role, _, rest = text.partition("=")
    host, _, address = rest.partition("@")
    if role not in ("site", "id", "companion") or not host or not address:
        raise argparse.ArgumentTypeError(f"expected ROLE=HOST@ADDRESS, got {text!r}")
    return role, host, address


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sandbox", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--serve", type=parse_serve, action="append", required=True)
    parser.add_argument("--ready", help="file to create once every server listens")
    parser.add_argument("--https-ports", default="443,8443")
    parser.add_argument("--http-ports", default="80")
    args = parser.parse_args(argv)

    roles = {role: host for role, host, _ in args.serve}
    missing = {"site", "id", "companion"} - roles.keys()
    if missing:
        parser.error("missing --serve for " + ", ".join(sorted(missing)))
    service = Service(args.sandbox, roles)
    service.reports.mkdir(parents=True, exist_ok=True)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)

    ports = [(int(p), tls) for p in args.https_ports.split(",") if p]
    ports += [(int(p), None) for p in args.http_ports.split(",") if p]
    servers = [Server((address, port), service, role, context)
               for role, _, address in args.serve for port, context in ports]
    for server in servers:
        threading.Thread(target=server.serve_forever, name=f"{server.role}:{server.server_port}",
                         daemon=True).start()
    if args.ready:
        pathlib.Path(args.ready).write_text("ready\n")
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
