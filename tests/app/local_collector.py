"""A local HTTPS collector of usage events for the tests of whole programs: a certificate
authority made up with openssl for the run, a server certificate for 127.0.0.1 it signs, and a
collection endpoint that records every event it is sent."""
import http.server
import json
import os
import ssl
import subprocess
import threading
import urllib.parse

CA_CONFIG = """[req]
distinguished_name = name
prompt = no
[name]
CN = Panelora test authority
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
# The address as a DNS name as well: Schannel, the Windows program's TLS, compares a host with
# the DNS names alone.
subjectAltName = IP:127.0.0.1, DNS:localhost, DNS:127.0.0.1
authorityKeyIdentifier = keyid
"""


def make_certificates(folder):
    """Writes ca.pem and a server key and certificate for 127.0.0.1 signed by it."""
    config = os.path.join(folder, "openssl.cnf")
    with open(config, "w") as f:
        f.write(CA_CONFIG)

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    openssl("req", "-x509", "-config", config, "-extensions", "ca", "-newkey", "rsa:2048",
            "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2")
    openssl("req", "-new", "-config", config, "-newkey", "rsa:2048", "-nodes", "-keyout",
            "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-extfile", config, "-extensions", "server", "-days", "2",
            "-out", "server.pem")
    return (os.path.join(folder, name) for name in ("ca.pem", "server.pem", "server.key"))


class Collector:
    """An analytics collection endpoint: records every posted event and answers 204."""

    def __init__(self, certificate, key):
        events = self.events = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                events.append((urllib.parse.urlsplit(self.path), json.loads(body)))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.httpd.server_address[1]

    def names(self):
        return [body["events"][0]["name"] for _, body in list(self.events)]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
