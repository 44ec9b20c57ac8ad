#!/usr/bin/env python3
"""The fake engines of the network benchmark: HTTPS with keep-alive on
127.0.0.1, one thread per connection, pages made once before the first
request.

    wan_engine.py CERT_FILE KEY_FILE

Prints the port on standard output, then serves until killed. GET
/s?wd=Q&pn=V, /web?query=Q&page=V and /so?q=Q&pn=V answer the pages of the
three engines of engines.py; GET /counts answers "connections=C requests=R"
so far (that request counted); anything else is a 404. On standard error, when
it ends (SIGTERM), one line: connections accepted and requests answered.
"""
import http.server
import os
import signal
import socket
import ssl
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engines  # noqa: E402


class Counts:
    lock = threading.Lock()
    connections = 0
    requests = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive unless the client closes
    pages = {}

    def setup(self):
        super().setup()
        with Counts.lock:
            Counts.connections += 1

    def do_GET(self):
        with Counts.lock:
            Counts.requests += 1
        split = urllib.parse.urlsplit(self.path)
        if split.path == "/counts":
            self.answer(200, f"connections={Counts.connections} requests={Counts.requests}"
                        .encode(), "text/plain")
            return
        engine = engines.BY_PATH.get(split.path)
        body = None
        if engine is not None:
            query = urllib.parse.parse_qs(split.query)
            words = query.get(engine.query_key, [""])
            values = query.get(engine.page_key, [""])
            if values[0].isdigit():
                n = engine.page_number(int(values[0]))
                if n is not None:
                    body = self.page(engine, n, words[0])
        if body is None:
            self.answer(404, b"", "text/plain")
        else:
            self.answer(200, body, "text/html; charset=utf-8")

    def answer(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    @classmethod
    def page(cls, engine, n, word):
        index = engines.ENGINES.index(engine)
        key = (index, n, word)
        body = cls.pages.get(key)
        if body is None:
            body = engines.page(index, n, word)
            cls.pages[key] = body
        return body

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    def get_request(self):
        # The handshake runs on the connection's own thread, at its first read.
        sock, address = self.socket.accept()
        # Without it the last small segment of a page waits for a delayed ack.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # a client that goes away mid-reply is not news


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: wan_engine.py CERT_FILE KEY_FILE")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    for i in range(len(engines.ENGINES)):
        for n in range(1, engines.PAGES + 1):
            Handler.page(engines.ENGINES[i], n, engines.ADDRESS)
    server = Server(context)

    def stop(signum, frame):
        print(f"connections={Counts.connections} requests={Counts.requests}", file=sys.stderr,
              flush=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
