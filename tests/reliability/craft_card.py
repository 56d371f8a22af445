#!/usr/bin/env python3
"""Damages a card image the way one flipped bit or one bad write does, for
the hostile card tests. Every change is a few bytes of a real image made by
mkfs.fat, mtools or mkfs.exfat.

    craft_card.py set IMAGE OFFSET WIDTH VALUE
        writes VALUE (decimal or 0x hex) as a little-endian integer of WIDTH
        bytes (1, 2 or 4) at byte OFFSET
    craft_card.py exfat-shift IMAGE SHIFT
        sets the main exFAT boot sector's BytesPerSectorShift to SHIFT and
        writes the boot checksum that a region of 2**SHIFT-byte sectors then
        needs, so the damaged region passes its checksum
"""
import struct
import sys


def set_value(path, offset, width, value):
    fmt = {1: "<B", 2: "<H", 4: "<I"}[width]
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(struct.pack(fmt, value))


def boot_checksum(region, bps):
    total = 0
    for i in range(11 * bps):
        if i in (106, 107, 112):
            continue
        total = ((total << 31) | (total >> 1)) & 0xFFFFFFFF
        total = (total + region[i]) & 0xFFFFFFFF
    return total


def exfat_shift(path, shift):
    bps = 1 << shift
    with open(path, "r+b") as f:
        region = bytearray(f.read(12 * bps))
        region[108] = shift
        checksum = boot_checksum(region, bps)
        f.seek(0)
        f.write(region[:11 * bps])
        f.write(struct.pack("<I", checksum) * (bps // 4))


def main(argv):
    if len(argv) == 6 and argv[1] == "set":
        set_value(argv[2], int(argv[3], 0), int(argv[4]), int(argv[5], 0))
    elif len(argv) == 4 and argv[1] == "exfat-shift":
        exfat_shift(argv[2], int(argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
