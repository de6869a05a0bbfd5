#!/usr/bin/env python3
"""Opens a Web Push request as the subscriber would, with the Python
`cryptography` package (not the sender's own code): reads one request as
JSON on standard input ({"body": base64, "authorization": text}) and the
subscriber's private key and auth secret (URL-safe Base64) as arguments.
Prints {"payload": ..., "claims": {...}, "signed": bool, "key": ...}."""
import base64
import json
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, utils
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def b64u(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def hkdf(salt, ikm, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(ikm)


request = json.load(sys.stdin)
private_value = int.from_bytes(b64u(sys.argv[1]), "big")
auth = b64u(sys.argv[2])
receiver = ec.derive_private_key(private_value, ec.SECP256R1())
receiver_public = receiver.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)

body = base64.b64decode(request["body"])
salt, rs, idlen = body[:16], int.from_bytes(body[16:20], "big"), body[20]
sender_public = body[21:21 + idlen]
sealed = body[21 + idlen:]
sender = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), sender_public)
shared = receiver.exchange(ec.ECDH(), sender)
ikm = hkdf(auth, shared, b"WebPush: info\x00" + receiver_public + sender_public, 32)
cek = hkdf(salt, ikm, b"Content-Encoding: aes128gcm\x00", 16)
nonce = hkdf(salt, ikm, b"Content-Encoding: nonce\x00", 12)
plain = AESGCM(cek).decrypt(nonce, sealed, None)
assert plain.endswith(b"\x02"), "no last-record delimiter"

vapid = request["authorization"]
assert vapid.startswith("vapid t="), vapid
token, key = vapid[len("vapid t="):].split(", k=")
header, claims, signature = token.split(".")
public = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), b64u(key))
raw = b64u(signature)
try:
    public.verify(utils.encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big")),
                  (header + "." + claims).encode(), ec.ECDSA(hashes.SHA256()))
    signed = True
except Exception:
    signed = False
print(json.dumps({"payload": plain[:-1].decode(), "rs": rs, "header": b64u(header).decode(),
                  "claims": json.loads(b64u(claims)), "signed": signed, "key": key}))
