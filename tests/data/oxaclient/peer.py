#!/usr/bin/env python3
"""Loopback peers for the action-protocol client tests.

Usage: peer.py MODE DIR. Listens on 127.0.0.1 at a free port, prints the
port on its first line and serves until its standard input closes. Every
request is stored byte for byte as DIR/request-N (N from 1), and its number is
appended to DIR/count once it has been stored.

MODE "replay": answers request N with DIR/answer-N, else DIR/answer. An
answer file beginning with "HTTP/" is sent as it stands; one holding only
"@silent" makes the peer close without answering; any other content is sent
as the body of a "200 OK" answer.

MODE "registry": a small service registry. DIR/children lists the known
child names, one a line; DIR/config holds the configuration text that
CHILDGETCONFIG hands out (URL-encoded in vorn:ConfigurationData); CHILDADD
appends the new child's name to DIR/children.
"""
import http.server
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopbackserve import serve  # noqa: E402

MODE = sys.argv[1]
DIR = sys.argv[2]
LOCK = threading.Lock()
COUNTER = [0]

ENVELOPE = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<vornresponse xmlns:vorn='http://schemas.tamrix.net/oxa/'>"
            "<action>%s</action><response>%s</response><responsedata>%s</responsedata></vornresponse>")


def error(code):
    return ("<error><errorid>1</errorid><errorstring>failed</errorstring>"
            "<errordescription>failed</errordescription><errorcode>%s</errorcode></error>" % code)


def registry(path, body):
    text = path.lstrip("/") + ("&" + body if body else "")
    fields = {}
    for item in text.split("&"):
        if "=" in item:
            name, value = item.split("=", 1)
            fields[urllib.parse.unquote_plus(name).upper()] = urllib.parse.unquote_plus(value)
    action = fields.get("ACTION", "").upper()
    children_file = os.path.join(DIR, "children")
    children = []
    if os.path.exists(children_file):
        children = [l.strip() for l in open(children_file) if l.strip()]
    if action == "CHILDGETCONFIG":
        config_file = os.path.join(DIR, "config")
        if not os.path.exists(config_file):
            return ENVELOPE % (action, "ERROR", error("ERRORNOTARGETMATCHED"))
        data = urllib.parse.quote(open(config_file).read(), safe="")
        return ENVELOPE % (action, "SUCCESS", "<vorn:ConfigurationData>%s</vorn:ConfigurationData>" % data)
    if action == "CHILDLIST":
        if fields.get("TARGETCSVS") in children:
            return ENVELOPE % (action, "SUCCESS", "<vorn:child>%s</vorn:child>" % fields["TARGETCSVS"])
        return ENVELOPE % (action, "ERROR", error("ERRORNOTARGETMATCHED"))
    if action == "CHILDADD":
        with open(children_file, "a") as f:
            f.write(fields.get("NAME", "") + "\n")
        return ENVELOPE % (action, "SUCCESS", "")
    return ENVELOPE % (action, "ERROR", error("ERRORUNKNOWNACTION"))


class Handler(http.server.BaseHTTPRequestHandler):
    def handle_one_request(self):
        # The raw request: the head as it arrived, then Content-Length bytes.
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            line = self.rfile.readline(65537)
            if not line:
                return
            head += line
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        body = self.rfile.read(length) if length else b""
        with LOCK:
            COUNTER[0] += 1
            n = COUNTER[0]
            with open(os.path.join(DIR, "request-%d" % n), "wb") as f:
                f.write(head + body)
            with open(os.path.join(DIR, "count"), "a") as f:
                f.write("%d\n" % n)
        self.close_connection = True
        if MODE == "registry":
            path = head.split(b" ")[1].decode("latin-1")
            answer = registry(path, body.decode("latin-1")).encode("latin-1")
        else:
            name = os.path.join(DIR, "answer-%d" % n)
            if not os.path.exists(name):
                name = os.path.join(DIR, "answer")
            answer = open(name, "rb").read() if os.path.exists(name) else b""
            if answer.strip() == b"@silent":
                return
        if not answer.startswith(b"HTTP/"):
            answer = (b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
                      % len(answer)) + answer
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


def main():
    serve(Handler)


if __name__ == "__main__":
    main()
