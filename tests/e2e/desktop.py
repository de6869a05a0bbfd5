"""What a case needs of the desktop around the program: a sound server of its
own (whose speaker's sound is the default microphone), a session bus of its
own, another program's window on the X display, and the keys and pointer of
xdotool."""
import ctypes
import math
import os
import signal
import struct
import subprocess
import wave

from rig import fail, wait_for

ALSA_SOUNDS = "/usr/share/sounds/alsa"


class SessionBus:
    """A session bus of the case's own, which the copy is given in place of
    the owner's: the desktop services a case stands up answer on it."""

    def __init__(self, rig):
        self.env = dict(rig.env)
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.address = self.proc.stdout.readline().decode().strip()
        if not self.address:
            fail("the private session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        rig.env["DBUS_SESSION_BUS_ADDRESS"] = self.address

    def stop(self):
        # What was started on the bus ends with it.
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=30)


def opener_without_browser(root):
    """A folder holding an `xdg-open` that finds no browser and says so at
    length, as xdg-open does on a desktop without one; answers the folder."""
    bin_dir = os.path.join(root, "opener-bin")
    os.makedirs(bin_dir, exist_ok=True)
    opener = os.path.join(bin_dir, "xdg-open")
    with open(opener, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n"
                "echo '/usr/bin/xdg-open: 882: www-browser: not found' >&2\n"
                "echo '/usr/bin/xdg-open: 882: links2: not found' >&2\n"
                "echo 'xdg-open: no method available for opening '\"$1\"'' >&2\n"
                "exit 3\n")
    os.chmod(opener, 0o700)
    return bin_dir


class SoundServer:
    """A PulseAudio server of the case's own: a null sink "speaker" whose
    monitor is the default source, so what plays on the speaker is what the
    microphone hears."""

    def __init__(self, root):
        self.dir = os.path.join(root, "pulse")
        os.makedirs(self.dir, exist_ok=True)
        self.address = "unix:" + os.path.join(self.dir, "native")
        self.env = {"HOME": self.dir, "XDG_RUNTIME_DIR": self.dir, "XDG_CONFIG_HOME": self.dir, "PATH": "/usr/bin:/bin",
                    "PULSE_SERVER": self.address}
        self.log = open(os.path.join(self.dir, "pulseaudio.log"), "w")
        self.proc = subprocess.Popen(
            ["/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "-L", f"module-native-protocol-unix socket={self.dir}/native auth-anonymous=1",
             "-L", "module-null-sink sink_name=speaker"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, start_new_session=True)

        def ready():
            if self.proc.poll() is not None:
                fail(f"the sound server ended with {self.proc.returncode}")
            return subprocess.run(["pactl", "set-default-source", "speaker.monitor"], env=self.env,
                                  capture_output=True).returncode == 0
        wait_for(ready, bool, "the sound server did not start", 30, pause=0.1)

    def play(self, path):
        """Plays a sound file on the speaker and waits for its end."""
        subprocess.run(["paplay", "--device=speaker", path], env=self.env, check=True, timeout=60)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def write_wav(path, seconds, tone=0.0, rate=16000):
    """A mono 16-bit WAV: quiet, or a sine of that frequency."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(seconds * rate)):
            value = int(12000 * math.sin(2 * math.pi * tone * i / rate)) if tone else 0
            frames += struct.pack("<h", value)
        w.writeframes(bytes(frames))
    return path


class OtherProgram:
    """Another program's window on the display, for as long as this lives."""

    def __init__(self, name="Other program", x=60, y=60, width=400, height=300):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            fail("no X display for the other program")
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XCreateSimpleWindow.restype = ctypes.c_ulong
        self.x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                               ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                               ctypes.c_ulong]
        self.x.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        root = self.x.XDefaultRootWindow(self.display)
        self.window = self.x.XCreateSimpleWindow(self.display, root, x, y, width, height, 1, 0, 0xffffff)
        self.x.XStoreName(self.display, self.window, name.encode())
        self.x.XSelectInput(self.display, self.window, 1 | 2)  # KeyPressMask | KeyReleaseMask
        self.x.XMapRaised(self.display, self.window)
        self.x.XSync(self.display, 0)
        self.pressed = 0

    def keys_pressed(self):
        """How many key presses reached its window so far."""
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        event = ctypes.create_string_buffer(192)  # an XEvent union
        while self.x.XPending(self.display) > 0:
            self.x.XNextEvent(self.display, event)
            if struct.unpack_from("i", event.raw)[0] == 2:  # KeyPress
                self.pressed += 1
        return self.pressed

    def focus(self):
        """Gives it the keyboard, as clicking into it would."""
        xdotool("windowfocus", "--sync", str(self.window))

    def close(self):
        self.x.XCloseDisplay(self.display)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=60).stdout.strip()


def focused_window():
    """The X window that has the keyboard."""
    return int(xdotool("getwindowfocus", "-f"))


def double_tap(key="Alt_L"):
    """The dictation gesture: the key tapped twice in a row."""
    xdotool("key", "--delay", "120", key, key)
