#!/usr/bin/env python3
"""An SFTP subsystem for tests: the system's sftp-server behind a relay that lists one file under
another name, as a hostile server would. Requests reach the real server unchanged, so whatever the
client asks of a listed path really happens.

Usage: sftp_renaming_server.py NAMES_FILE, where NAMES_FILE holds two lines: the real name, and the
name every directory listing shows in its place.
"""

import os
import struct
import subprocess
import sys
import threading

SFTP_SERVER = "/usr/lib/openssh/sftp-server"
FXP_NAME = 104
ATTR_SIZE = 0x1
ATTR_UIDGID = 0x2
ATTR_PERMISSIONS = 0x4
ATTR_ACMODTIME = 0x8
ATTR_EXTENDED = 0x80000000


def read_exactly(fd, size):
    data = b""
    while len(data) < size:
        chunk = os.read(fd, size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def read_string(body, at):
    (size,) = struct.unpack_from(">I", body, at)
    at += 4
    return body[at:at + size], at + size


def pack_string(value):
    return struct.pack(">I", len(value)) + value


def skip_attributes(body, at):
    (flags,) = struct.unpack_from(">I", body, at)
    at += 4
    if flags & ATTR_SIZE:
        at += 8
    if flags & ATTR_UIDGID:
        at += 8
    if flags & ATTR_PERMISSIONS:
        at += 4
    if flags & ATTR_ACMODTIME:
        at += 8
    if flags & ATTR_EXTENDED:
        (count,) = struct.unpack_from(">I", body, at)
        at += 4
        for _ in range(2 * count):
            _, at = read_string(body, at)
    return at


def renamed(body, real, shown):
    """A NAME packet with the real name replaced; any other packet as it is."""
    if body[0] != FXP_NAME:
        return body
    (count,) = struct.unpack_from(">I", body, 5)
    out = bytearray(body[:9])
    at = 9
    for _ in range(count):
        name, at = read_string(body, at)
        long_name, at = read_string(body, at)
        attributes_at = at
        at = skip_attributes(body, at)
        if name == real:
            name, long_name = shown, long_name.replace(real, shown)
        out += pack_string(name) + pack_string(long_name) + body[attributes_at:at]
    out += body[at:]
    return bytes(out)


def relay_requests(server_input):
    while True:
        chunk = os.read(0, 65536)
        if not chunk:
            break
        write_all(server_input.fileno(), chunk)
    server_input.close()


def main():
    with open(sys.argv[1], "rb") as names:
        real, shown = names.read().split(b"\n")[:2]
    server = subprocess.Popen([SFTP_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    threading.Thread(target=relay_requests, args=(server.stdin,), daemon=True).start()
    answers = server.stdout.fileno()
    while True:
        header = read_exactly(answers, 4)
        if header is None:
            break
        (size,) = struct.unpack(">I", header)
        body = read_exactly(answers, size)
        if body is None:
            break
        body = renamed(body, real, shown)
        write_all(1, struct.pack(">I", len(body)) + body)
    server.wait()


if __name__ == "__main__":
    main()
