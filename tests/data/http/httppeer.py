#!/usr/bin/env python3
"""Loopback HTTP peer for the HTTP client tests.

Listens on 127.0.0.1 at a free port, prints the port on its first line and
serves until it is killed or its parent's pipe closes:
  GET  /big?n=N    N bytes of a fixed pattern (byte i is (i * 7) % 251)
  GET  /anything   the text "GET /anything"
  POST /echo       the request's method, selected headers and body length,
                   then a blank line and the body itself
"""
import http.server
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopbackserve import serve  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def reply(self, body, ctype="application/octet-stream"):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/big?n="):
            n = int(self.path.split("=", 1)[1])
            self.reply(bytes((i * 7) % 251 for i in range(n)))
        else:
            self.reply(("GET " + self.path).encode("latin-1"), "text/plain")

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(n) if n else b""
        lines = ["method=" + self.command, "path=" + self.path]
        for name in ("Authorization", "Content-type", "Cookie", "X-Test", "User-Agent"):
            lines.append(name.lower() + "=" + (self.headers.get(name) or ""))
        lines.append("length=%d" % len(data))
        self.reply(("\n".join(lines) + "\n\n").encode("latin-1") + data, "text/plain")

    do_PUT = do_POST

    def log_message(self, *args):
        pass


def main():
    serve(Handler)


if __name__ == "__main__":
    main()
