#!/usr/bin/env python3
"""The window layer's part in our pages' web process, loaded as WebKit loads
it into that process (a process with glibc's own allocator, as WebKit's web
process is), then the allocation a page's drawing makes: window-sized buffers
taken and freed, one draw after another, with small records kept meanwhile.
Without its settings glibc serves the later buffers from the heap, where the
records kept above them hold their room for good; with them the heap does
not grow by them.

Usage: page_heap.py <libtamlix-page-heap.so>
"""
import ctypes
import sys


KEPT = 256 * 1024


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_after_drawing(libc, draws, size):
    """The heap's size (what glibc holds from brk, freed or not) after `draws`
    draws, each taking two window-sized buffers, keeping what it made meanwhile
    (a cache entry, a decoded picture: larger than any room left free below)
    and freeing the buffers. Answers the growth less what is kept."""
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]
    kept = []
    for _ in range(draws):
        a = libc.malloc(size)
        b = libc.malloc(size)
        ctypes.memset(a, 1, size)
        ctypes.memset(b, 1, size)
        kept.append(libc.malloc(KEPT))
        libc.free(b)
        libc.free(a)
    arena = libc.mallinfo2().arena
    for k in kept:
        libc.free(k)
    return arena - draws * KEPT


def main():
    libc = ctypes.CDLL("libc.so.6")
    libc.mallinfo2.restype = MallInfo2
    before = libc.mallinfo2().arena
    module = ctypes.CDLL(sys.argv[1])
    module.webkit_web_extension_initialize.argtypes = [ctypes.c_void_p]
    module.webkit_web_extension_initialize(None)
    window = 1280 * 820 * 4
    draws = 4
    grown = heap_after_drawing(libc, draws, window) - before
    # Whatever the interpreter and the libraries took meanwhile is far below one buffer.
    if grown >= window:
        print(f"FAILED: the heap grew by {grown} bytes over {draws} draws of two {window}-byte buffers each",
              file=sys.stderr)
        return 1
    print(f"the heap grew by {grown} bytes over {draws} draws of two {window}-byte buffers each")
    return 0


if __name__ == "__main__":
    sys.exit(main())
