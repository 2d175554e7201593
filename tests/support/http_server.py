#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the HTTP client tests.

Listens on a free port and prints it as the first line of standard output. Ends when its
standard input closes or it is killed.
"""
import gzip
import json
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

events = {}
events_lock = threading.Lock()


def event(name):
    with events_lock:
        return events.setdefault(name, threading.Event())


FILE_BODY = bytes(i % 251 for i in range(200_000))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def do_GET(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        if url.path == "/text":
            self.reply(200, b"hello", [("X-Test", "yes"), ("Content-Type", "text/plain")])
        elif url.path == "/redirect":
            self.reply(302, b"", [("Location", "/text")])
        elif url.path == "/loop":
            self.reply(302, b"", [("Location", "/loop")])
        elif url.path == "/to-file":
            self.reply(302, b"", [("Location", "file:///etc/hostname")])
        elif url.path == "/gzip":
            self.reply(200, gzip.compress(b"compressed body " * 100), [("Content-Encoding", "gzip")])
        elif url.path == "/missing":
            self.reply(404, b"not here")
        elif url.path == "/file":
            self.reply(200, FILE_BODY, [("Content-Type", "application/octet-stream")])
        elif url.path == "/release":
            event(query["id"][0]).set()
            self.reply(200, b"released")
        elif url.path == "/stream":
            # One piece, then the rest only once the test has released this stream.
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.chunk(b"data: one\n\n")
            released = event(query["id"][0]).wait(30)
            try:
                self.chunk(b"data: two\n\n" if released else b"data: timeout\n\n")
                self.chunk(b"data: [DONE]\n\n")
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif url.path == "/paced":
            # "a", then, once the test has released this stream, "b", "c" and "d" in writes of their
            # own; no chunking, the end of the body is the end of the connection.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                self.wfile.write(b"a")
                self.wfile.flush()
                event(query["id"][0]).wait(30)
                for piece in (b"b", b"c", b"d"):
                    time.sleep(0.01)
                    self.wfile.write(piece)
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif url.path == "/hostile":
            # A body of `size` bytes of `fill` (endless without `size`), sent in chunks, gzipped on
            # the fly with gzip=1, under `status`; sent until done or the client hangs up.
            status = int(query.get("status", ["200"])[0])
            fill = query.get("fill", [" "])[0].encode()
            size = int(query["size"][0]) if "size" in query else None
            packer = zlib.compressobj(9, zlib.DEFLATED, 31) if query.get("gzip") == ["1"] else None
            self.send_response(status)
            if packer:
                self.send_header("Content-Encoding", "gzip")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            block = (fill * (65536 // len(fill) + 1))[:65536]
            sent = 0
            try:
                while size is None or sent < size:
                    piece = block if size is None else block[: min(len(block), size - sent)]
                    sent += len(piece)
                    data = packer.compress(piece) if packer else piece
                    if data:
                        self.chunk(data)
                if packer:
                    self.chunk(packer.flush())
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif url.path == "/endless-headers":
            self.send_response(200)
            try:
                for i in range(10_000_000):
                    self.send_header("X-Filler-%d" % i, "x" * 100)
                    if i % 100 == 0:
                        self.flush_headers()
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif url.path == "/silent":
            # Headers, then nothing until the client gives up.
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.flush()
            event("never").wait(60)
        else:
            self.reply(400, b"unknown path")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        answer = {
            "method": self.command,
            "authorization": self.headers.get("Authorization"),
            "contentType": self.headers.get("Content-Type"),
            "body": body.decode("utf-8"),
        }
        self.reply(201, json.dumps(answer).encode(), [("Content-Type", "application/json")])


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
