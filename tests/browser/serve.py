"""Serves a folder on 127.0.0.1 for the browser journey: over http, or over
https when given a certificate chain and its key (both PEM files).

    serve.py FOLDER PORT [CERTIFICATE KEY]

Each request is logged on standard error as http.server logs it
("GET /tarvo2_beta.zip HTTP/1.1" 200 -), and a TLS handshake that fails
as one line saying why."""

import functools
import http.server
import ssl
import sys


class TlsServer(http.server.ThreadingHTTPServer):
    """Each connection's handshake happens in its own thread, so that a
    client that never completes one holds up no other."""

    def __init__(self, address, handler, certificate, key):
        super().__init__(address, handler)
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(certificate, key)

    def finish_request(self, request, client_address):
        try:
            connection = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            print(f"{client_address[0]} - - TLS handshake failed: {error}", file=sys.stderr)
            return
        with connection:
            super().finish_request(connection, client_address)


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit("usage: serve.py FOLDER PORT [CERTIFICATE KEY]")
    folder, port = sys.argv[1], int(sys.argv[2])
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    if len(sys.argv) == 5:
        server = TlsServer(("127.0.0.1", port), handler, sys.argv[3], sys.argv[4])
    else:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
