"""Her voice: a text-to-speech server on the loopback address.

Started by Tamlix with Debian's /usr/bin/python3 in its voice-out folder. It
speaks through espeak-ng and answers on 127.0.0.1: a health check that proves
it holds the key, and POST /say with the text, answered with a WAV. One
request at a time; the text is never logged.
"""
import hashlib
import hmac
import http.server
import json
import os
import re
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

PORT = int(os.environ.get("TAMLIX_VOICE_PORT") or "0")
KEY = os.environ.get("TAMLIX_VOICE_KEY", "")
VOICE = os.environ.get("TAMLIX_VOICE_NAME") or "en-us"
BACKEND = "espeak-ng"
ESPEAK = os.environ.get("TAMLIX_VOICE_ESPEAK") or "/usr/bin/espeak-ng"
MAX_CHARS = 4000
MAX_BODY = 4 * MAX_CHARS
LOCK = threading.Lock()


def log(message):
    sys.stderr.write(time.strftime("%H:%M:%S") + " voice: " + message + "\n")
    sys.stderr.flush()


def proof(nonce):
    if not KEY or not nonce:
        return ""
    return hmac.new(KEY.encode(), nonce.encode(), hashlib.sha256).hexdigest()


def silent_wav():
    data = struct.pack("<h", 0)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 24000, 48000, 2, 16) + b"data" + struct.pack("<I", len(data)) + data)


def speak(text):
    text = re.sub(r"\s+", " ", text).strip()[:MAX_CHARS]
    if not text:
        return silent_wav()
    run = subprocess.run([ESPEAK, "-v", VOICE, "--stdout", "--stdin"], input=text.encode(), capture_output=True,
                         timeout=120)
    if run.returncode != 0 or not run.stdout.startswith(b"RIFF"):
        raise RuntimeError(run.stderr.decode(errors="replace").strip() or "espeak-ng gave no sound")
    return run.stdout


class Handler(http.server.BaseHTTPRequestHandler):
    timeout = 15

    def log_message(self, *args):
        pass

    def answer(self, status, body, kind="application/json", close=False):
        if not isinstance(body, bytes):
            body = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/health":
            nonce = (urllib.parse.parse_qs(url.query).get("nonce") or [""])[0][:128]
            return self.answer(200, {"status": "ok", "backend": BACKEND, "proof": proof(nonce)})
        self.answer(404, {"error": "not found"})

    def do_POST(self):
        given = self.headers.get("X-Tamlix-Voice-Key")
        if not KEY or given is None or not hmac.compare_digest(given.encode(), KEY.encode()):
            return self.answer(401, {"error": "no key"}, close=True)
        try:
            length = min(int(self.headers.get("Content-Length") or "0"), MAX_BODY)
        except ValueError:
            length = 0
        body = self.rfile.read(length) if length > 0 else b""
        if self.path != "/say":
            return self.answer(404, {"error": "not found"})
        try:
            started = time.monotonic()
            with LOCK:
                wav = speak(body.decode("utf-8", errors="replace"))
            log("spoke {:.1f}s of audio in {:.1f}s".format(len(wav) / 48000, time.monotonic() - started))
            self.answer(200, wav, "audio/wav")
        except Exception as e:
            self.answer(500, {"error": str(e) or type(e).__name__})


def main():
    started = time.monotonic()
    with LOCK:
        speak("Ready.")
    log("{} model loaded in {:.1f}s".format(BACKEND, time.monotonic() - started))
    server = http.server.HTTPServer(("127.0.0.1", PORT), Handler)
    log("listening on 127.0.0.1:{}".format(PORT))
    server.serve_forever()


if __name__ == "__main__":
    main()
