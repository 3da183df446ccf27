# A loopback HTTP(S) server for the tests: serves a folder and a few scripted paths, and prints
# "PORT <n>" once listening and "REQUEST <json>" (method, path, headers, body) for every request.
#
#   /redirect?to=<url>[&status=<n>]  answers <n> (default 302) with Location: <url>
#   /unsized/<file>                  sends the file chunked, without a length
#   /echo                            answers 200 with the request's body
#   /stall?send=<n>                  announces a long body, sends <n> bytes of it, then nothing
#
# Usage: http_server.py <root> [<certificate> <key>]
import http.server
import os
import sys
import time
import urllib.parse

import peer_recording

root = sys.argv[1]
# Longer than any test waits: a stalled answer ends when the test stops the server.
stall_seconds = 3600


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()

    def handle_any(self):
        body = peer_recording.record_request(self)
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/redirect":
            self.send_response(int(query.get("status", ["302"])[0]))
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path.startswith("/unsized/"):
            with open(os.path.join(root, url.path[len("/unsized/"):]), "rb") as file:
                content = file.read()
            self.protocol_version = "HTTP/1.1"
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            for start in range(0, len(content), 16384):
                piece = content[start:start + 16384]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif url.path == "/echo":
            self.send_response(200)
            self.send_header("Content-Type", self.headers.get("Content-Type", "application/octet-stream"))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif url.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"x" * int(query.get("send", ["0"])[0]))
            self.wfile.flush()
            time.sleep(stall_seconds)
        elif self.command == "GET":
            super().do_GET()
        elif self.command == "HEAD":
            super().do_HEAD()
        else:
            self.send_error(405)


peer_recording.serve(Handler, sys.argv[2:])
