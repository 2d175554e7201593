#!/usr/bin/env python3
"""A scripted HTTP server on 127.0.0.1 for tests.

Usage: local_server.py ROUTES_JSON LOG_FILE [ADDRESS]
ROUTES_JSON maps a path (without query), or a pattern with "*" matched after every plain path, to {"status": int, "body": str, "bodyFile": path,
"headers": {name: value}, "generate": {"fill": str, "size": int or null, "gzip": bool,
"prefix": str}}; a generated body is `prefix` then `size` bytes of `fill` (endless when null),
sent in chunks (gzipped on the fly with "gzip") until done or the client hangs up. Every request is appended to LOG_FILE as one JSON line with method,
path, query, headers and body (base64). Listens on ADDRESS (127.0.0.1 when not given). Prints the
port as the first line of standard output and ends when standard input closes.
"""
import base64
import fnmatch
import json
import sys
import threading
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlparse

routes_file, log_file = sys.argv[1], sys.argv[2]
address = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        url = urlparse(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with log_lock, open(log_file, "a") as log:
            log.write(json.dumps({"method": self.command, "path": url.path, "query": url.query,
                                  "headers": {k: v for k, v in self.headers.items()},
                                  "body": base64.b64encode(body).decode()}) + "\n")
        with open(routes_file) as f:
            routes = json.load(f)
        route = routes.get(url.path) or next(
            (r for pattern, r in routes.items() if "*" in pattern and fnmatch.fnmatchcase(url.path, pattern)),
            {"status": 404, "body": "not found"})
        if "generate" in route:
            self.send_generated(route)
            return
        if "bodyFile" in route:
            with open(route["bodyFile"], "rb") as f:
                data = f.read()
        else:
            data = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def send_generated(self, route):
        spec = route["generate"]
        fill = spec.get("fill", " ").encode()
        size = spec.get("size")
        packer = zlib.compressobj(6, zlib.DEFLATED, 31) if spec.get("gzip") else None
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if packer:
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

        def chunk(data):
            if data:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))

        block = (fill * (65536 // len(fill) + 1))[:65536]
        sent = 0
        try:
            prefix = spec.get("prefix", "").encode()
            chunk(packer.compress(prefix) if packer else prefix)
            while size is None or sent < size:
                piece = block if size is None else block[: min(len(block), size - sent)]
                sent += len(piece)
                chunk(packer.compress(piece) if packer else piece)
            if packer:
                chunk(packer.flush())
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = do_POST = do_PUT = do_HEAD = handle_any


server = ThreadingHTTPServer((address, 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
