"""The serving loop of the tests' loopback HTTP peers.

serve(handler) listens on 127.0.0.1 at a free port, prints the port on its
first line and serves with the handler class until the test that started the
peer goes away (the peer's standard input closes) or kills it.
"""
import http.server
import sys
import threading


def serve(handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)

    def watch():
        sys.stdin.read()
        server.shutdown()
    threading.Thread(target=watch, daemon=True).start()
    server.serve_forever()
