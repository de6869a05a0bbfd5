#!/usr/bin/env python3
"""The program's own dynamic dependencies are the lean set: every library it
names in its NEEDED entries is one of them, so that a start of the program
(a guard hook runs once per agent tool call) loads nothing heavy. A heavy
library lives in a module the program loads only where it is used.

Usage: needed_libraries.py <program> [--sanitized]
"""
import re
import struct
import sys

LEAN = [
    r"libc\.so\.\d+", r"libm\.so\.\d+", r"ld-linux[-\w]*\.so\.\d+", r"libpthread\.so\.\d+", r"libdl\.so\.\d+",
    r"librt\.so\.\d+", r"libgcc_s\.so\.\d+", r"libstdc\+\+\.so\.\d+",
    r"libglib-2\.0\.so\.\d+", r"libgio-2\.0\.so\.\d+", r"libgobject-2\.0\.so\.\d+", r"libgmodule-2\.0\.so\.\d+",
    r"libre2\.so\.\d+", r"libcrypto\.so\.\d+", r"libfmt\.so\.\d+", r"libz\.so\.\d+",
    r"libbrotlidec\.so\.\d+", r"libbrotlicommon\.so\.\d+",
]
SANITIZERS = [r"libasan\.so\.\d+", r"libubsan\.so\.\d+"]

DT_NEEDED = 1
SHT_DYNAMIC = 6


def needed(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        sys.exit(f"{path} is not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names = []
    for _name, kind, _flags, _addr, offset, size, link, _info, _align, entsize in sections:
        if kind != SHT_DYNAMIC:
            continue
        strings = sections[link][4]
        for at in range(offset, offset + size, entsize or 16):
            tag, value = struct.unpack_from("<qQ", data, at)
            if tag == DT_NEEDED:
                end = data.index(b"\0", strings + value)
                names.append(data[strings + value:end].decode())
    return names


def main():
    program = sys.argv[1]
    allowed = LEAN + (SANITIZERS if "--sanitized" in sys.argv[2:] else [])
    names = needed(program)
    if not names:
        sys.exit(f"{program} names no library at all: the reader is wrong")
    heavy = [n for n in names if not any(re.fullmatch(p, n) for p in allowed)]
    if heavy:
        sys.exit(f"{program} loads libraries outside the lean set at every start: {', '.join(heavy)}\n"
                 f"(all it needs: {', '.join(names)})")
    print(f"{program} needs only: {', '.join(names)}")


main()
