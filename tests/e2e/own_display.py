#!/usr/bin/env python3
"""Runs a command under an X server of its own.

    own_display.py <command> [args...]

Xvfb picks a free display itself and tells its number on a pipe
(-displayfd), so any number of these can start at once without racing for a
display. The server ends with the command; the command's exit status is
this script's.
"""
import os
import signal
import subprocess
import sys
import tempfile


def start_server():
    read_end, write_end = os.pipe()
    # A file, not a pipe: a server with much to say must never block on it.
    errors = tempfile.TemporaryFile()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
        start_new_session=True)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        # The server writes the number and a line break once it accepts clients;
        # an end of file first means it failed to start.
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        server.wait()
        errors.seek(0)
        sys.stderr.write("Xvfb did not start: " + errors.read().decode(errors="replace"))
        sys.exit(1)
    return server, ":" + number.decode().strip()


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    server, display = start_server()
    try:
        env = dict(os.environ, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("XAUTHORITY", None)
        return subprocess.call(sys.argv[1:], env=env)
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
