#!/usr/bin/env python3
"""A stand-in error-code search site on 127.0.0.1 for the lookup tests.

Prints its port as the first line of standard output; ends when standard input closes.
GET /search/results?...&search=<code>:
  -999      the recorded results page given as the first argument
  500       status 500 with an error page that holds no table
  anything  a page with one row whose symbol is the code as the server decoded it
"""
import html
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

RECORDED = open(sys.argv[1], "rb").read()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urlparse(self.path)
        query = parse_qs(url.query, keep_blank_values=True)
        code = query.get("search", [""])[0]
        status = 200
        if url.path != "/search/results" or query.get("platform") != ["all"] or query.get("framework") != ["all"]:
            status, body = 404, b"<html>not found</html>"
        elif code == "-999":
            body = RECORDED
        elif code == "500":
            status, body = 500, b"<html><body>Internal error</body></html>"
        else:
            body = (
                "<table>\n<tbody>\n<tr>\n\t\t<span class=\"platform-mac\"></span>\n"
                "\t\t<span class=\"value-symbol\">%s</span><br/>\n</tr>\n</tbody>\n</table>\n" % html.escape(code)
            ).encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
