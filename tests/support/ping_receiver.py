"""A small HTTP(S) server that stands in for a monitoring service's ping endpoint.

Usage: ping_receiver.py RECORD_FILE [--tls CERT KEY] [--hang]

Listens on a free port of 127.0.0.1 and prints "PORT <n>" once it does. Each request is appended to
RECORD_FILE as one JSON line: method, path, content type, body. --hang accepts connections and reads the
request, but never answers.
"""

import http.server
import json
import ssl
import sys
import threading
import time


def main():
    record_file = sys.argv[1]
    arguments = sys.argv[2:]
    hang = "--hang" in arguments
    record_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def record(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace")
            line = {
                "method": self.command,
                "path": self.path,
                "content_type": self.headers.get("Content-Type", ""),
                "body": body,
            }
            with record_lock, open(record_file, "a", encoding="utf-8") as out:
                out.write(json.dumps(line) + "\n")
            if hang:
                time.sleep(3600)
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"OK")

        do_POST = record
        do_GET = record

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if "--tls" in arguments:
        at = arguments.index("--tls")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments[at + 1], arguments[at + 2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
