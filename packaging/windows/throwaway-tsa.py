#!/usr/bin/env python3
"""A throwaway RFC 3161 timestamp authority, for tests of signing only.

    throwaway-tsa.py DIR PORT_FILE

Makes a self-signed timestamping certificate and its key in DIR (which must
be private to the caller), then answers timestamp requests (HTTP POST of an
application/timestamp-query) on 127.0.0.1, at a port of the system's
choosing, which it writes to PORT_FILE once it listens. Each answer is made
by openssl ts -reply. It serves until it is killed.
"""

import http.server
import os
import subprocess
import sys
import tempfile

CONFIG = """\
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
dir = {dir}
serial = $dir/serial
crypto_device = builtin
signer_cert = $dir/tsa.pem
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def make_authority(folder):
    with open(os.path.join(folder, "tsa.cnf"), "w", encoding="utf-8") as f:
        f.write(CONFIG.format(dir=folder))
    with open(os.path.join(folder, "serial"), "w", encoding="utf-8") as f:
        f.write("01\n")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:3072", "-sha256", "-days", "2", "-nodes",
                    "-subj", "/CN=thanks timestamp test", "-addext", "extendedKeyUsage=critical,timeStamping",
                    "-keyout", os.path.join(folder, "tsa.key"), "-out", os.path.join(folder, "tsa.pem")],
                   check=True, capture_output=True)


def handler(folder):
    class Stamp(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            with tempfile.TemporaryDirectory(dir=folder) as work:
                request, reply = os.path.join(work, "query.tsq"), os.path.join(work, "reply.tsr")
                with open(request, "wb") as f:
                    f.write(query)
                done = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(folder, "tsa.cnf"),
                                       "-queryfile", request, "-out", reply], capture_output=True)
                if done.returncode:
                    self.send_error(400, done.stderr.decode(errors="replace")[:200])
                    return
                with open(reply, "rb") as f:
                    body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Stamp


def main(folder, port_file):
    folder = os.path.abspath(folder)
    make_authority(folder)
    server = http.server.HTTPServer(("127.0.0.1", 0), handler(folder))
    with open(port_file + ".new", "w", encoding="utf-8") as f:
        f.write(f"{server.server_address[1]}\n")
    os.rename(port_file + ".new", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main(*sys.argv[1:])
