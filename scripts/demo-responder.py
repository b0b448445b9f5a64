#!/usr/bin/env python3
"""The B-LT demo's services on 127.0.0.1, made with the openssl tool:

    scripts/demo-responder.py --folder=DIR --tsa-config=FILE --port=N --port-file=FILE

GET /NAME answers the file NAME of DIR (the CA's CRL), POST /tsa answers an
RFC 3161 time-stamp query with `openssl ts -reply -config FILE`, one query
at a time (the tool's serial file is not safe for concurrent use). The port
number goes to --port-file once it listens. Runs until SIGTERM or SIGINT.
"""
import argparse
import http.server
import os
import signal
import subprocess
import sys
import tempfile
import threading

MAX_QUERY = 64 * 1024


def handler(folder, tsa_config):
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def answer(self, status, body=b"", kind="application/octet-stream"):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            name = self.path.lstrip("/")
            if not name or "/" in name or name.startswith("."):
                return self.answer(404)
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    body = f.read()
            except OSError:
                return self.answer(404)
            self.answer(200, body, "application/pkix-crl")

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            if self.path != "/tsa" or not 0 < length <= MAX_QUERY:
                return self.answer(404 if self.path != "/tsa" else 400)
            query = self.rfile.read(length)
            with lock, tempfile.TemporaryDirectory() as work:
                query_file = os.path.join(work, "query.tsq")
                reply_file = os.path.join(work, "reply.tsr")
                with open(query_file, "wb") as f:
                    f.write(query)
                done = subprocess.run(["openssl", "ts", "-reply", "-config", tsa_config, "-queryfile", query_file,
                                       "-out", reply_file], capture_output=True)
                if done.returncode != 0:
                    sys.stderr.write(done.stderr.decode(errors="replace"))
                    return self.answer(500)
                with open(reply_file, "rb") as f:
                    self.answer(200, f.read(), "application/timestamp-reply")

        def log_message(self, format, *args):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--tsa-config", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    options = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port),
                                             handler(os.path.abspath(options.folder),
                                                     os.path.abspath(options.tsa_config)))
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    with open(options.port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(options.port_file + ".tmp", options.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
