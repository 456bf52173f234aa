#!/usr/bin/env python3
"""A loopback HTTPS server for the updater's tests and benchmark.

    updater_server.py --dir DIR

Makes a test CA and a certificate for localhost and 127.0.0.1 with openssl (DIR/ca.pem is the
CA to trust), listens on 127.0.0.1 on a free port for HTTPS and on another for plain HTTP, and
prints "port N http M" once it does. Both serve the same routes. Every request reads
DIR/routes.json afresh: an object from path to how to answer it:

    {"status": 200, "body": "text" | "file": "name in DIR", "headers": {"Name": "value"},
     "repeat": times the body is sent over (default 1),
     "delay": seconds of silence first, "length": "auto" | "none" (chunked) | any other text
     sent as the Content-Length (the connection then closes after the body),
     "chunk": bytes per write, "chunk_delay": seconds between writes}

Paths without a route answer 404. Each request is appended to DIR/requests.jsonl (path,
Accept, User-Agent, and scheme: "https" or "http").
"""

import argparse
import ctypes
import http.server
import json
import pathlib
import signal
import ssl
import subprocess
import sys
import threading
import time


def make_certificates(folder):
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-days", "2", "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Updater test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    (folder / "server.ext").write_text(
        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-out", "server.pem", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def setup(self):
        self.request.settimeout(self.timeout)
        if self.server.tls:
            self.request.do_handshake()
        super().setup()

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        folder = self.server.folder
        with self.server.lock, open(folder / "requests.jsonl", "a") as log:
            log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                                  "user_agent": self.headers.get("User-Agent"),
                                  "scheme": "https" if self.server.tls else "http"}) + "\n")
        try:
            routes = json.loads((folder / "routes.json").read_text())
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path)
        if route is None:
            route = {"status": 404, "body": "no such route\n"}
        time.sleep(route.get("delay", 0))
        if "file" in route:
            body = (folder / route["file"]).read_bytes()
        else:
            body = route.get("body", "").encode()
        repeat = max(1, route.get("repeat", 1))
        status = route.get("status", 200)
        length = route.get("length", "auto")
        self.send_response(status)
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if status == 204:
            self.end_headers()
            return
        if length == "auto":
            self.send_header("Content-Length", str(len(body) * repeat))
        elif length == "none":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", length)
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        step = max(1, route.get("chunk", 1 << 16))
        pieces = (body[start:start + step] for _ in range(repeat)
                  for start in range(0, len(body), step))
        for piece in pieces:
            if length == "none":
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)
            self.wfile.flush()
            if route.get("chunk_delay"):
                time.sleep(route["chunk_delay"])
        if length == "none":
            self.wfile.write(b"0\r\n\r\n")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def handle_error(self, request, client_address):
        pass  # clients that time out or hang up


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True)
    args = parser.parse_args(argv)
    # Ends with the test that started it, however that ends.
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    folder = pathlib.Path(args.dir)
    make_certificates(folder)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(folder / "server.pem", folder / "server.key")
    lock = threading.Lock()
    server = Server(("127.0.0.1", 0), Handler)
    server.folder, server.lock, server.tls = folder, lock, True
    server.socket = tls.wrap_socket(server.socket, server_side=True,
                                    do_handshake_on_connect=False)
    plain = Server(("127.0.0.1", 0), Handler)
    plain.folder, plain.lock, plain.tls = folder, lock, False
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    print(f"port {server.server_address[1]} http {plain.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
