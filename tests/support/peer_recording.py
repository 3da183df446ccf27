# What the loopback test servers share: printing each request as one "REQUEST <json>" line
# (method, path, headers, body as Latin-1, monotonic arrival time) for the test to collect, and serving on a free port.
import http.server
import json
import ssl
import time


def record_request(handler):
    """Reads the request's body (by its Content-Length), prints the request, returns the body."""
    length = int(handler.headers.get("Content-Length", "0"))
    body = handler.rfile.read(length) if length > 0 else b""
    record = {
        "method": handler.command,
        "path": handler.path,
        "headers": [[name, value] for name, value in handler.headers.items()],
        "body": body.decode("latin-1"),
        "time": time.monotonic(),
    }
    print("REQUEST " + json.dumps(record), flush=True)
    return body


def serve(handler, arguments):
    """Serves on a free loopback port, over https when `arguments` holds a certificate and key
    file; prints "PORT <n>" once listening, then serves until stopped."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if len(arguments) >= 2:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments[0], arguments[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()
