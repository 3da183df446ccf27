"""A stdio MCP server that plays a script, for the MCP client tests.

Usage: scripted_mcp_server.py SCRIPT LOG_DIR [ARG...]

At start it writes LOG_DIR/start.json: {"argv": [...], "cwd": ..., "env": {...}}. Every line it
reads on standard input is appended, bytes as read, to LOG_DIR/stdin.log. SCRIPT is a JSON array
of steps, run in order:
  {"read": N}             read N lines from standard input
  {"send": TEXT}          write TEXT and a line feed to standard output
  {"send_raw_hex": HEX}   write these bytes as they are (no line feed added)
  {"stderr": TEXT}        write TEXT and a line feed to standard error
  {"repeat": TEXT, "every": SECONDS}   write TEXT lines forever, one per interval
  {"big_line": BYTES}     write one line of that many bytes (no JSON) and a line feed
  {"spawn_sleeper": true} start a child in this process group that sleeps for a long time
  {"exit": CODE}          exit at once
After the last step it stays silent until it is killed.
"""
import json
import os
import subprocess
import sys
import time


def main():
    script_path, log_dir = sys.argv[1], sys.argv[2]
    with open(os.path.join(log_dir, "start.json.tmp"), "w") as start:
        json.dump({"argv": sys.argv[3:], "cwd": os.getcwd(), "env": dict(os.environ)}, start)
    os.rename(os.path.join(log_dir, "start.json.tmp"), os.path.join(log_dir, "start.json"))
    with open(script_path) as f:
        steps = json.load(f)
    stdin = sys.stdin.buffer
    out = sys.stdout.buffer
    log = open(os.path.join(log_dir, "stdin.log"), "ab", buffering=0)
    for step in steps:
        if "read" in step:
            for _ in range(step["read"]):
                line = stdin.readline()
                log.write(line)
                if not line:
                    break
        elif "send" in step:
            out.write(step["send"].encode() + b"\n")
            out.flush()
        elif "send_raw_hex" in step:
            out.write(bytes.fromhex(step["send_raw_hex"]))
            out.flush()
        elif "stderr" in step:
            sys.stderr.buffer.write(step["stderr"].encode() + b"\n")
            sys.stderr.buffer.flush()
        elif "repeat" in step:
            while True:
                out.write(step["repeat"].encode() + b"\n")
                out.flush()
                time.sleep(step["every"])
        elif "big_line" in step:
            chunk = b"x" * (1 << 20)
            left = step["big_line"]
            while left > 0:
                part = chunk[: min(left, len(chunk))]
                out.write(part)
                left -= len(part)
            out.write(b"\n")
            out.flush()
        elif "spawn_sleeper" in step:
            subprocess.Popen(["/bin/sleep", "1000"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        elif "exit" in step:
            out.flush()
            os._exit(step["exit"])
    while True:
        time.sleep(1000)


if __name__ == "__main__":
    main()
