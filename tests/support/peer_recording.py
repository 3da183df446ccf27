# What the loopback test servers share: reading a request's body and printing the request as one
# "REQUEST <json>" line (method, path, headers, body) for the test to collect.
import json


def record_request(handler):
    """Reads the request's body (by its Content-Length), prints the request, returns the body."""
    length = int(handler.headers.get("Content-Length", "0"))
    body = handler.rfile.read(length) if length > 0 else b""
    record = {
        "method": handler.command,
        "path": handler.path,
        "headers": [[name, value] for name, value in handler.headers.items()],
        "body": body.decode("latin-1"),
    }
    print("REQUEST " + json.dumps(record), flush=True)
    return body
