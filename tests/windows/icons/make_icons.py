#!/usr/bin/python3
"""Writes the small ICO files the Windows icon tests load as resources."""
import struct, sys, os

def ico(width, height, bpp, body, palette=b""):
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bpp, 0, len(body), 0, 0, 0, 0)
    image = header + palette + body
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", width, height, 0, 0, 1, bpp, len(image), 22) + image

def mask_rows(size, transparent):  # transparent(x, y) with y from the top
    out = b""
    for y in reversed(range(size)):
        bits = 0
        row = bytearray((size + 31) // 32 * 4)
        for x in range(size):
            if transparent(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        out += bytes(row)
    return out

def colour(size, pixel):  # pixel(x, y) -> (b, g, r, a), y from the top
    return b"".join(bytes(pixel(x, y)) for y in reversed(range(size)) for x in range(size))

S = 32
out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(__file__)
# Top row red, the rest pure blue, alpha 128 kept as it is.
with open(os.path.join(out, "blue.ico"), "wb") as f:
    f.write(ico(S, S, 32, colour(S, lambda x, y: (0, 0, 255, 128) if y == 0 else (255, 0, 0, 128)) + mask_rows(S, lambda x, y: False)))
# Every alpha 0: the mask decides (left half transparent).
with open(os.path.join(out, "mask_alpha.ico"), "wb") as f:
    f.write(ico(S, S, 32, colour(S, lambda x, y: (255, 0, 0, 0)) + mask_rows(S, lambda x, y: x < S // 2)))
# One bit per pixel: no colour bitmap.
with open(os.path.join(out, "mono.ico"), "wb") as f:
    f.write(ico(S, S, 1, mask_rows(S, lambda x, y: (x + y) % 2 == 0) + mask_rows(S, lambda x, y: False),
                palette=b"\0\0\0\0\xff\xff\xff\0"))
