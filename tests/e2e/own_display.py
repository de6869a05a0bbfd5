#!/usr/bin/env python3
"""Runs a command under an X server of its own.

    own_display.py [--two-monitors] [--screen WIDTHxHEIGHT] <command> [args...]

Xvfb picks a free display itself and tells its number on a pipe
(-displayfd), so any number of these can start at once without racing for a
display. The server ends with the command; the command's exit status is
this script's.

With --two-monitors the server is Xorg's dummy driver instead, whose screen
has two 1280 x 1024 monitors side by side, the first the primary one: Xvfb
has one output only, and GDK counts a RandR monitor only with an output of
its own.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile


DUMMY_CONFIG = """\
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 65536
  Option "Monitor-DUMMY0" "left"
  Option "Monitor-DUMMY1" "right"
EndSection
Section "Monitor"
  Identifier "left"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
  Option "PreferredMode" "1280x1024"
EndSection
Section "Monitor"
  Identifier "right"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "left"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 1024
  EndSubSection
EndSection
"""


def server_command(write_end, two_monitors, folder, screen="1280x1024"):
    if not two_monitors:
        return ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", screen + "x24"]
    config = os.path.join(folder, "dummy.conf")
    with open(config, "w", encoding="utf-8") as f:
        f.write(DUMMY_CONFIG)
    empty = os.path.join(folder, "conf.d")
    os.makedirs(empty, exist_ok=True)
    return ["/usr/lib/xorg/Xorg", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset", "-novtswitch",
            "-sharevts", "-config", config, "-configdir", empty, "-logfile", os.path.join(folder, "Xorg.log")]


def second_monitor(display):
    """The dummy screen's second output turned on right of the first; the
    last query probes the outputs again, so that it reads as connected."""
    env = dict(os.environ, DISPLAY=display)
    for args in (["--addmode", "DUMMY1", "1280x1024"], ["--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"],
                 ["--query"]):
        done = subprocess.run(["xrandr", *args], env=env, capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            sys.stderr.write(f"xrandr {' '.join(args)} failed: {done.stderr}")
            return False
    return True


def start_server(two_monitors, folder, screen="1280x1024"):
    read_end, write_end = os.pipe()
    # A file, not a pipe: a server with much to say must never block on it.
    errors = tempfile.TemporaryFile()
    server = subprocess.Popen(
        server_command(write_end, two_monitors, folder, screen),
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
        sys.stderr.write("the X server did not start: " + errors.read().decode(errors="replace"))
        return server, None
    return server, ":" + number.decode().strip()


def main():
    args = sys.argv[1:]
    two_monitors = bool(args) and args[0] == "--two-monitors"
    if two_monitors:
        args = args[1:]
    # A case about the screen's own size names it (a laptop's 1280x820).
    screen = "1280x1024"
    if len(args) >= 2 and args[0] == "--screen":
        screen, args = args[1], args[2:]
    if not args:
        sys.stderr.write(__doc__)
        return 2
    folder = tempfile.mkdtemp(prefix="tamlix-x-")
    server, display = start_server(two_monitors, folder, screen)
    try:
        if display is None or (two_monitors and not second_monitor(display)):
            return 1
        env = dict(os.environ, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("XAUTHORITY", None)
        return subprocess.call(args, env=env)
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
