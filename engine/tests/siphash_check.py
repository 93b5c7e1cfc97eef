#!/usr/bin/env python3
"""An independent SipHash-1-3 (zero keys) over the byte streams of the shapes
in revision_test.cpp's GoldenValues; both files hold the same values."""
import struct
import sys

MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def sipround(v):
    v[0] = (v[0] + v[1]) & MASK; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)
    v[2] = (v[2] + v[3]) & MASK; v[3] = rotl(v[3], 16); v[3] ^= v[2]
    v[0] = (v[0] + v[3]) & MASK; v[3] = rotl(v[3], 21); v[3] ^= v[0]
    v[2] = (v[2] + v[1]) & MASK; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)


def siphash(data, k0=0, k1=0, c=1, d=3):
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D,
         k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]
    whole = len(data) // 8 * 8
    for i in range(0, whole, 8):
        m = int.from_bytes(data[i:i + 8], "little")
        v[3] ^= m
        for _ in range(c):
            sipround(v)
        v[0] ^= m
    last = int.from_bytes(data[whole:], "little") | ((len(data) & 0xFF) << 56)
    v[3] ^= last
    for _ in range(c):
        sipround(v)
    v[0] ^= last
    v[2] ^= 0xFF
    for _ in range(d):
        sipround(v)
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def f64(x):
    return struct.pack("<d", x)


def polyline(points, closed, colour=None):
    out = bytes([1 if closed else 0]) + struct.pack("<Q", 1 if colour else 0)
    if colour:
        out += colour.encode() + b"\xff"
    for x, y in points:
        out += f64(x) + f64(y)
    return out


def colour_layers(entries):
    return b"".join(k.encode() + b"\xff" + v.encode() + b"\xff" for k, v in sorted(entries.items()))


def sizes(w, h):
    return f64(w) + f64(h)


picture = bytes(i % 251 for i in range(2000))
cases = {
    "EmptyDrawing": (sizes(0, 0), 8556445246977061536),
    "ColouredTriangleWithColourLayer": (
        sizes(10, 20) + polyline([(0, 0), (10, 0), (10, 20)], True, "#ff0000")
        + colour_layers({"#ff0000": "L1"}), 5002297670624575299),
    "TextOutline": (sizes(5, 2) + polyline([(0, 0), (5, 2)], False), 16155842061819222076),
    "Picture": (sizes(4, 3) + struct.pack("<Q", len(picture)) + picture[::997], 8512905606435371331),
    "TwentyPoints": (sizes(19, 9.5) + polyline([(i, i * 0.5) for i in range(20)], False),
                     10557764436297636240),
}

# The reference SipHash-2-4 answers (key 00..0F) of the SipHash paper, so that
# the rounds and finalisation above are a real SipHash's.
known = {b"": 0x726FDB47DD0E0E31, bytes(range(15)): 0xA129CA6149BE45E5}

failed = False
for data, expected in known.items():
    if siphash(data, 0x0706050403020100, 0x0F0E0D0C0B0A0908, c=2, d=4) != expected:
        print(f"reference vector of {len(data)} bytes does not match", file=sys.stderr)
        failed = True
for name, (stream, expected) in cases.items():
    got = siphash(stream)
    print(f"{name}: {got} ({len(stream)} bytes)")
    if expected is not None and got != expected:
        print(f"{name}: expected {expected}", file=sys.stderr)
        failed = True
sys.exit(1 if failed else 0)
