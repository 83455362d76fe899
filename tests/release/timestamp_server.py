"""A time-stamping server (RFC 3161) on loopback for the signing tests:
`openssl ts -reply` behind HTTP.

    timestamp_server.py PORT_FILE CONFIG SIGNER KEY CHAIN

Listens on 127.0.0.1 at a free port, which it writes to PORT_FILE once it
listens, and answers every POST with openssl's reply to the query.
"""

import http.server
import os
import subprocess
import sys

port_file, config, signer, key, chain = sys.argv[1:6]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        reply = subprocess.run(
            ["openssl", "ts", "-reply", "-config", config, "-queryfile", "/dev/stdin",
             "-signer", signer, "-inkey", key, "-chain", chain, "-out", "/dev/stdout"],
            input=query, capture_output=True, check=False)
        ok = reply.returncode == 0 and reply.stdout
        self.send_response(200 if ok else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, format, *args):  # pylint: disable=redefined-builtin
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".new", "w", encoding="ascii") as file:
    file.write(str(server.server_address[1]))
os.replace(port_file + ".new", port_file)
server.serve_forever()
