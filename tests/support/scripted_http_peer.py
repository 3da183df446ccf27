# A loopback HTTP(S) peer that plays a script: each request it receives is recorded and answered
# with the next response of the script (the last one again once the script is used up). It prints
# "PORT <n>" once listening and "REQUEST <json>" (method, path, headers, body, and "time": the
# monotonic clock in seconds once the request had been read) for every request.
#
# A response may be kept for one path ("path": "/v1/models"), so a script can answer calls whose
# number or order the test does not fix (a model list fetched before each chat) apart from the
# others. A request takes the next unused response whose "path" equals its path (query excluded);
# once those are used up, the last of them again; for a path no response names, the next unused
# response without a "path" (the last of those again once they are used up). A script without any
# "path" is played in order as before.
#
# The script is a JSON array of responses:
#   {"path": "/v1/models",                answer only requests for this path (optional)
#    "status": 200,                       status code (the reason phrase is Python's, or none)
#    "headers": [["Content-Type", "text/event-stream"], ...],
#    "pieces": ["data: a\n\n", ...],      body pieces, written in order
#    "pause_ms": 0,                       pause before each piece
#    "byte_by_byte": false,               write every piece one byte at a time (pausing between bytes)
#    "length": "exact" | "none" | <n>,    Content-Length: the body's, none (the body ends when the
#                                         connection closes), or a number of our choosing
#    "cut": false,                        close the connection after the pieces, leaving the body short
#    "stall": false,                      after the pieces, send nothing more until stopped
#    "report_close": false,               while stalled, print "CLOSED" once the client closes
#    "no_answer": false,                  read the request and answer nothing at all
#    "barrier": 0}                        answer only once this many requests have arrived in all
#
# Usage: scripted_http_peer.py <script.json> [<certificate> <key>]
import http.server
import json
import select
import socket
import sys
import threading
import time
import urllib.parse

import peer_recording

with open(sys.argv[1], "rb") as script_file:
    script = json.load(script_file)
used = set()
used_lock = threading.Lock()
arrived = 0
arrivals = threading.Condition()
stall_seconds = 3600


def take(indices):
    """The first unused of the indices, marked used; the last of them when all are used."""
    for index in indices:
        if index not in used:
            used.add(index)
            return script[index]
    return script[indices[-1]]


def next_response(request_path):
    path = urllib.parse.urlsplit(request_path).path
    with used_lock:
        for_path = [index for index, response in enumerate(script) if response.get("path") == path]
        if for_path:
            return take(for_path)
        unkept = [index for index, response in enumerate(script) if "path" not in response]
        return take(unkept or [len(script) - 1])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def do_PUT(self):
        self.answer()

    def do_DELETE(self):
        self.answer()

    def wait_for_close(self):
        deadline = time.monotonic() + stall_seconds
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.05)
            if not readable:
                continue
            try:
                data = self.connection.recv(4096)
            except OSError:
                data = b""
            if not data:
                print("CLOSED", flush=True)
                self.close_connection = True
                return

    def answer(self):
        global arrived
        peer_recording.record_request(self)
        with arrivals:
            arrived += 1
            arrivals.notify_all()
        response = next_response(self.path)
        with arrivals:
            arrivals.wait_for(lambda: arrived >= response.get("barrier", 0), timeout=stall_seconds)
        if response.get("no_answer"):
            time.sleep(stall_seconds)
            return
        pieces = [piece.encode("utf-8") for piece in response.get("pieces", [])]
        content = b"".join(pieces)
        self.send_response_only(response.get("status", 200))
        for name, value in response.get("headers", []):
            self.send_header(name, value)
        length_rule = response.get("length", "exact")
        if length_rule == "exact":
            self.send_header("Content-Length", str(len(content)))
        elif length_rule != "none":
            self.send_header("Content-Length", str(length_rule))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        pause = response.get("pause_ms", 0) / 1000.0
        for piece in pieces:
            units = [piece[i:i + 1] for i in range(len(piece))] if response.get("byte_by_byte") else [piece]
            for unit in units:
                if pause:
                    time.sleep(pause)
                self.wfile.write(unit)
                self.wfile.flush()
        if response.get("stall") and response.get("report_close"):
            self.wait_for_close()
            return
        if response.get("stall"):
            time.sleep(stall_seconds)
        if response.get("cut"):
            # An abortive close: the client sees the body end early.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        self.close_connection = True


peer_recording.serve(Handler, sys.argv[2:])
