#!/usr/bin/env python3
"""A recognition server on loopback for the Windows host tests: answers each
POST /transcribe with the next of the texts given on the command line (the
last one repeats), as {"text": ...}. Prints "port N" once it listens.
With --tls CERT KEY first, it serves HTTPS with that certificate."""
import http.server
import json
import ssl
import sys

args = sys.argv[1:]
tls = None
if args[:1] == ["--tls"]:
    tls, args = args[1:3], args[3:]
texts = args or [""]
served = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global served
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        text = texts[min(served, len(texts) - 1)]
        served += 1
        body = json.dumps({"text": text}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls[0], tls[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port", server.server_address[1], flush=True)
server.serve_forever()
