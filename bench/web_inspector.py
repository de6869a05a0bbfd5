"""A small client of WebKit's remote inspector, for the figures: with
WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port> in a program's environment,
WebKitGTK serves each of its web views' inspector on a WebSocket of that
port. The page's own protocol is reached through the view's page target.

Only what the figures use: a full collection of the page's heap, the size of
what it keeps, and an expression evaluated in the page.
"""
import base64
import json
import os
import socket
import struct
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class _Socket:
    """A WebSocket client of text messages (RFC 6455), enough for the inspector."""

    def __init__(self, port, path, timeout=120):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the inspector closed the connection during the handshake")
            head += chunk
        head, self.pending = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError(f"the inspector refused the connection: {head.splitlines()[0].decode(errors='replace')}")

    def _take(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("the inspector closed the connection")
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def send(self, text):
        data = text.encode()
        n = len(data)
        head = bytearray([0x81])
        if n < 126:
            head.append(0x80 | n)
        elif n < 1 << 16:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(bytes(head) + mask + body)

    def receive(self):
        parts = []
        while True:
            first, second = self._take(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            mask = self._take(4) if second & 0x80 else None
            payload = self._take(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 8:
                raise ConnectionError("the inspector closed the connection")
            if opcode in (9, 10):
                continue  # ping, pong
            parts.append(payload)
            if first & 0x80:
                return b"".join(parts).decode()

    def close(self):
        self.sock.close()


class PageInspector:
    """The inspector of one web view, found by the address of its page."""

    def __init__(self, port, page_address, wait=60):
        deadline = time.monotonic() + wait
        while True:
            try:
                listing = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5).read().decode()
                socket_path = self._socket_of(listing, page_address)
                if socket_path:
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise TimeoutError(f"no inspectable view shows {page_address}")
            time.sleep(0.2)
        self.ws = _Socket(port, socket_path)
        self.next_id = 0
        self.target = None
        while self.target is None:
            self._message()

    @staticmethod
    def _socket_of(listing, page_address):
        # Each target is a table row with its address, then its button's socket path.
        # The address may carry the page's route after it.
        at = listing.find(f">{page_address}<")
        if at < 0:
            at = listing.find(f">{page_address}#")
        if at < 0:
            return None
        start = listing.find("/socket/", at)
        return listing[start:listing.index("'", start)] if start >= 0 else None

    def _message(self):
        message = json.loads(self.ws.receive())
        if message.get("method") == "Target.targetCreated":
            info = message["params"]["targetInfo"]
            if info.get("type") == "page":
                self.target = info["targetId"]
        return message

    def call(self, method, params=None):
        self.next_id += 1
        inner = self.next_id
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget", "params": {
            "targetId": self.target, "message": json.dumps({"id": inner, "method": method, "params": params or {}})}}))
        while True:
            message = self._message()
            if "error" in message:
                raise RuntimeError(f"{method}: {message['error']}")
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue
            answer = json.loads(message["params"]["message"])
            if answer.get("id") == inner:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]

    def _with_heap(self, method):
        # The domain reports every collection while it is on; left on between
        # samples, a busy page's reports fill the socket and the inspector stops
        # answering.
        self.call("Heap.enable")
        try:
            return self.call(method)
        finally:
            self.call("Heap.disable")

    def collect(self):
        """A full collection of the page's heap, as the inspector's own button does."""
        self._with_heap("Heap.gc")

    def heap_size(self):
        """(bytes, objects) the page's heap keeps, from a snapshot (which collects first)."""
        snapshot = json.loads(self._with_heap("Heap.snapshot")["snapshotData"])
        nodes = snapshot["nodes"]  # id, size, class, flags for each
        return sum(nodes[1::4]), len(nodes) // 4

    def close(self):
        self.ws.close()
