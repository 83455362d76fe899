"""A package source on the path, for the release tests: an HTTP server on
127.0.0.1 that stands between apt and this machine's Debian mirror, passes
on what the mirror serves, and changes it as one on the path could.

    path_server.py MODE PORT_FILE NAME=URI...

Each NAME (a path's first part) stands for the source at URI.

MODE: "forge", a byte of every package index changed (its InRelease, which
Debian signed, passed on as it is); "drip", every InRelease sent a byte a
second; "ftp", every InRelease redirected to an ftp:// address. The port
it listens on is written to PORT_FILE."""

import http.server
import sys
import threading
import urllib.request


def main(mode, port_file, sources):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *_):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path.endswith("/InRelease") and mode == "ftp":
                self.send_response(302)
                self.send_header("Location", "ftp://127.0.0.1:9" + path)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path.endswith("/InRelease") and mode == "drip":
                self.send_response(200)
                self.send_header("Content-Length", "1000000")
                self.end_headers()
                try:
                    while True:
                        self.wfile.write(b"-")
                        self.wfile.flush()
                        self.server.timeout_event.wait(1)
                except OSError:
                    return
            name, _, rest = path.lstrip("/").partition("/")
            if name not in sources:
                self.send_error(404)
                return
            try:
                with urllib.request.urlopen(sources[name] + "/" + rest, timeout=60) as answer:
                    data = answer.read()
            except OSError as error:
                self.send_error(getattr(error, "code", 502))
                return
            if mode == "forge" and "/binary-" in path and not path.endswith("Release"):
                data = bytes([data[0] ^ 1]) + data[1:]
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.timeout_event = threading.Event()
    with open(port_file, "w", encoding="ascii") as file:
        file.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], dict(pair.split("=", 1) for pair in sys.argv[3:]))
