"""Her ears: a speech-to-text server on the loopback address.

Started by Tamlix with Debian's /usr/bin/python3 in its speech folder. It loads
the PocketSphinx recognizer once, keeps it warm, and answers three requests on
127.0.0.1: a health check that proves it holds the key, a warm-up, and the
transcription of a WAV. Only the main thread touches the recognizer. No audio
and no text is ever logged: only lengths, counts and timings.
"""
import hashlib
import hmac
import http.server
import json
import os
import queue
import re
import socketserver
import struct
import sys
import threading
import time
import urllib.parse

PORT = int(os.environ.get("TAMLIX_SPEECH_PORT") or "8475")
KEY = os.environ.get("TAMLIX_SPEECH_KEY", "")
BACKEND = os.environ.get("TAMLIX_SPEECH_BACKEND") or "pocketsphinx"
MAX_ADMITTED = int(os.environ.get("TAMLIX_SPEECH_MAX_ADMITTED") or "3")
INFER_WAIT = float(os.environ.get("TAMLIX_SPEECH_INFER_WAIT") or "180")
PARENT = os.environ.get("TAMLIX_SPEECH_PARENT", "")
MODEL_DIR = os.environ.get("TAMLIX_SPEECH_MODEL_DIR") or "/usr/share/pocketsphinx/model/en-us"
if os.environ.get("TAMLIX_SPEECH_SITE"):
    sys.path.insert(0, os.environ["TAMLIX_SPEECH_SITE"])

ASR_MODEL = "pocketsphinx-en-us"
MAX_BODY = 64 * 1024 * 1024
MAX_TAKE_SECS = 300
IDLE_SECS = 15
RATE = 16000
LENGTH_TEXT = "Content-Length must be 1 to 67108864 bytes"
SPECIAL = re.compile(r"(<unk>|<pad>|<s>|</s>|<sil>|\[NOISE\]|\+\+[A-Z]+\+\+|<\|.*?\|>)\s*")


def log(message):
    sys.stderr.write(time.strftime("%H:%M:%S") + " speech: " + message + "\n")
    sys.stderr.flush()


def proof(nonce):
    if not KEY or not nonce:
        return ""
    return hmac.new(KEY.encode(), nonce.encode(), hashlib.sha256).hexdigest()


def key_ok(given):
    return bool(KEY) and given is not None and hmac.compare_digest(given.encode(), KEY.encode())


# ---- WAV ----

class Wav:
    def __init__(self, rate, channels, frames, pcm):
        self.rate, self.channels, self.frames, self.pcm = rate, channels, frames, pcm


def read_wav(body):
    """The WAV's format and frames, or the reason it is not accepted audio."""
    if len(body) < 12 or body[:4] != b"RIFF" or body[8:12] != b"WAVE":
        return None, "not a WAV file (no RIFF WAVE header)"
    at, fmt, data, announced = 12, None, None, 0
    while at + 8 <= len(body):
        kind, size = body[at:at + 4], struct.unpack("<I", body[at + 4:at + 8])[0]
        start = at + 8
        if kind == b"fmt ":
            if size < 16 or start + 16 > len(body):
                return None, "not a WAV file (its format chunk is cut short)"
            fmt = struct.unpack("<HHIIHH", body[start:start + 16])
        elif kind == b"data":
            announced, data = size, body[start:start + size]
            break
        at = start + size + (size & 1)
    if fmt is None:
        return None, "not a WAV file (no format chunk)"
    if data is None:
        return None, "not a WAV file (no data chunk)"
    tag, channels, rate, _, align, bits = fmt
    if tag != 1:
        return None, "compressed WAV (format {}); send 16-bit PCM".format(tag)
    if bits != 16:
        return None, "{}-bit samples; send 16-bit PCM".format(bits)
    if channels not in (1, 2):
        return None, "{} channels; send mono or stereo".format(channels)
    if not 8000 <= rate <= 48000:
        return None, "{} Hz; send 8-48 kHz".format(rate)
    width = 2 * channels
    frames = announced // width
    if frames == 0:
        return None, "no audio frames"
    present = len(data) // width
    if present < frames:
        return None, "truncated: the header says {} frames, {} are there".format(frames, present)
    if frames / rate > MAX_TAKE_SECS:
        return None, "{:.1f} s of audio; the longest take is {} s".format(frames / rate, MAX_TAKE_SECS)
    return Wav(rate, channels, frames, data[:frames * width]), None


def mono_samples(wav):
    count = wav.frames * wav.channels
    values = struct.unpack("<%dh" % count, wav.pcm)
    if wav.channels == 2:
        return [(values[i] + values[i + 1]) / 65536.0 for i in range(0, count, 2)]
    return [v / 32768.0 for v in values]


def trim_silence(samples, rate):
    frame = rate // 50
    if frame == 0 or len(samples) < frame:
        return samples
    levels = []
    for i in range(0, len(samples) - frame + 1, frame):
        piece = samples[i:i + frame]
        levels.append((sum(s * s for s in piece) / frame) ** 0.5)
    gate = max(0.0015, 0.08 * max(levels))
    loud = [i for i, level in enumerate(levels) if level > gate]
    if not loud:
        return []
    first = max(0, loud[0] - 10)
    last = min(len(levels), loud[-1] + 1 + 15)
    return samples[first * frame:min(len(samples), last * frame)]


def resampled(samples, rate):
    """Linear interpolation to the recognizer's 16 kHz."""
    if rate == RATE or not samples:
        return samples
    count = int(round(len(samples) * RATE / rate))
    step = (len(samples) - 1) / max(1, count - 1)
    out = []
    for i in range(count):
        x = i * step
        j = int(x)
        k = min(j + 1, len(samples) - 1)
        out.append(samples[j] + (samples[k] - samples[j]) * (x - j))
    return out


def pcm16(samples):
    return struct.pack("<%dh" % len(samples), *(max(-32768, min(32767, int(s * 32768))) for s in samples))


# ---- the recognizer, on the main thread only ----

class Recognizer:
    def __init__(self):
        from pocketsphinx import Decoder
        config = Decoder.default_config()
        config.set_string("-hmm", os.path.join(MODEL_DIR, "en-us"))
        config.set_string("-lm", os.path.join(MODEL_DIR, "en-us.lm.bin"))
        config.set_string("-dict", os.path.join(MODEL_DIR, "cmudict-en-us.dict"))
        config.set_string("-logfn", os.devnull)
        self.decoder = Decoder(config)

    def recognize(self, samples16k):
        self.decoder.start_utt()
        self.decoder.process_raw(pcm16(samples16k), False, True)
        self.decoder.end_utt()
        hyp = self.decoder.hyp()
        return hyp.hypstr if hyp else ""


class Job:
    def __init__(self, fn, args):
        self.fn, self.args = fn, args
        self.done = threading.Event()
        self.cancelled = False
        self.result = None
        self.error = None


JOBS = queue.Queue()


def on_model(fn, *args, timeout=None):
    job = Job(fn, args)
    JOBS.put(job)
    if not job.done.wait(timeout):
        job.cancelled = True
        raise TimeoutError
    if job.error is not None:
        raise job.error
    return job.result


def model_loop():
    while True:
        job = JOBS.get()
        if job.cancelled:
            continue
        try:
            job.result = job.fn(*job.args)
        except Exception as e:  # the caller hears of it
            job.error = e
        job.done.set()


RECOGNIZER = None


def touch():
    RECOGNIZER.recognize([0.0] * 8000)


def without_special(text):
    found = len(SPECIAL.findall(text))
    return SPECIAL.sub("", text).strip(), found


def transcribe_body(wav):
    samples = trim_silence(mono_samples(wav), wav.rate)
    if len(samples) < wav.rate // 5:
        log("nothing audible in a {:.1f}s piece — not transcribed".format(wav.frames / wav.rate))
        return ""
    quarter = [0.0] * (wav.rate // 4)
    text, found = without_special(RECOGNIZER.recognize(resampled(quarter + samples + quarter, wav.rate)))
    if found:
        log("{} unknown tokens in a {:.1f}s piece{}".format(found, len(samples) / wav.rate, "" if text else " — retrying"))
        if not text and len(samples) > wav.rate // 2:
            half = [0.0] * (wav.rate // 2)
            text, _ = without_special(RECOGNIZER.recognize(resampled(half + samples + half, wav.rate)))
    return text.strip()


ADMITTED = threading.BoundedSemaphore(MAX_ADMITTED)


class Handler(http.server.BaseHTTPRequestHandler):
    timeout = IDLE_SECS
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # no request is logged
        pass

    def answer(self, status, value, close=False):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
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
            return self.answer(200, {"status": "ok", "asr": ASR_MODEL, "backend": BACKEND, "proof": proof(nonce)})
        if not key_ok(self.headers.get("X-Tamlix-Speech-Key")):
            return self.answer(401, {"error": "no key"})
        if url.path == "/warm":
            started = time.monotonic()
            on_model(touch)
            took = time.monotonic() - started
            if took > 1:
                log("warm on mic open took {:.1f}s (the ears had gone cold)".format(took))
            return self.answer(200, {"status": "warm"})
        self.answer(404, {"error": "not found"})

    def do_POST(self):
        if not key_ok(self.headers.get("X-Tamlix-Speech-Key")):
            return self.answer(401, {"error": "no key"}, close=True)
        if self.path != "/transcribe":
            return self.answer(404, {"error": "not found"}, close=True)
        length = (self.headers.get("Content-Length") or "").strip()
        if not length or not length.isascii() or not length.isdigit():
            return self.answer(400, {"error": LENGTH_TEXT}, close=True)
        if len(length) > 12 or int(length) > MAX_BODY:
            return self.answer(413, {"error": LENGTH_TEXT}, close=True)
        if int(length) == 0:
            return self.answer(400, {"error": LENGTH_TEXT}, close=True)
        body = b""
        try:
            while len(body) < int(length):
                chunk = self.rfile.read(int(length) - len(body))
                if not chunk:
                    break
                body += chunk
        except OSError:
            pass
        if len(body) < int(length):
            return self.answer(400, {"error": "body shorter than its Content-Length"}, close=True)
        wav, problem = read_wav(body)
        if problem:
            return self.answer(400, {"error": problem})
        if not ADMITTED.acquire(blocking=False):
            return self.answer(503, {"error": "busy: {} takes already waiting; try again".format(MAX_ADMITTED)})
        try:
            started = time.monotonic()
            text = on_model(transcribe_body, wav, timeout=INFER_WAIT)
            log("transcribed {:.1f}s of audio in {:.1f}s".format(len(body) / 32000, time.monotonic() - started))
            self.answer(200, {"text": text})
        except TimeoutError:
            self.answer(504, {"error": "the model gave no answer in {} s".format(int(INFER_WAIT))})
        except Exception as e:
            self.answer(500, {"error": str(e) or type(e).__name__})
        finally:
            ADMITTED.release()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def leave_with_the_app(pid):
    while True:
        time.sleep(10)
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            log("the app {} is gone; ending".format(pid))
            os._exit(0)
        except OSError:
            pass


def keep_warm():
    while True:
        time.sleep(600)
        started = time.monotonic()
        try:
            on_model(touch)
        except Exception as e:
            log("keep-warm error: {}".format(e))
            continue
        took = time.monotonic() - started
        if took > 1:
            log("keep-warm took {:.1f}s (the ears had gone cold)".format(took))


def main():
    global RECOGNIZER
    started = time.monotonic()
    RECOGNIZER = Recognizer()
    log("{} ({}) loaded in {:.1f}s".format(ASR_MODEL, BACKEND, time.monotonic() - started))
    if PARENT.isdigit() and os.name == "posix":
        threading.Thread(target=leave_with_the_app, args=(int(PARENT),), daemon=True).start()
    started = time.monotonic()
    touch()
    log("warm in {:.1f}s".format(time.monotonic() - started))
    server = Server(("127.0.0.1", PORT), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Thread(target=keep_warm, daemon=True).start()
    log("listening on 127.0.0.1:{}".format(PORT))
    model_loop()


if __name__ == "__main__":
    main()
