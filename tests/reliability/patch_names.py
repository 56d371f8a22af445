#!/usr/bin/env python3
"""Rewrites names inside a FAT image's directory entries, for names that no
tool will write: long names holding "/", "\\", control characters, ".." or
unpaired surrogates, and short names holding bytes an 8.3 name may not hold.

    patch_names.py IMAGE EDITS

EDITS is a tab-separated file, one edit per line:

    long    PLACEHOLDER    HEX
        every long-name sequence whose name is PLACEHOLDER (written before with
        mtools) gets the UTF-16 code units HEX (4 hex digits each, as many units
        as the placeholder has) in its place; checksum, order and terminator
        stay as mtools wrote them
    short   OLDHEX    NEWHEX
        every short entry whose 11 name bytes are OLDHEX gets NEWHEX

Each edit must match at least once, or the script fails.
"""
import struct
import sys


def lfn_runs(img):
    """(slot offsets of the sequence, in on-disk order; name units) for every
    complete long-name sequence in the image, found by scanning every 32-byte slot."""
    i = 0
    n = len(img)
    while i + 32 <= n:
        ordinal, attr = img[i], img[i + 11]
        if attr == 0x0F and ordinal & 0x40 and 1 <= (ordinal & 0x1F) <= 20:
            count = ordinal & 0x1F
            slots = [i + 32 * k for k in range(count)]
            if slots[-1] + 64 <= n and all(img[s + 11] == 0x0F and (img[s] & 0x1F) == count - k
                                           for k, s in enumerate(slots)):
                units = [0] * (13 * count)
                for s in slots:
                    base = 13 * ((img[s] & 0x1F) - 1)
                    chars = list(struct.unpack_from('<5H', img, s + 1)) + \
                        list(struct.unpack_from('<6H', img, s + 14)) + list(struct.unpack_from('<2H', img, s + 28))
                    units[base:base + 13] = chars
                if 0 in units:
                    units = units[:units.index(0)]
                yield slots, units
                i = slots[-1] + 32
                continue
        i += 32


def set_unit(img, slots, j, value):
    count = len(slots)
    ordinal = j // 13 + 1
    s = slots[count - ordinal]
    k = j % 13
    off = s + 1 + 2 * k if k < 5 else s + 14 + 2 * (k - 5) if k < 11 else s + 28 + 2 * (k - 11)
    struct.pack_into('<H', img, off, value)


def main():
    image, edits = sys.argv[1], sys.argv[2]
    with open(image, 'rb') as f:
        img = bytearray(f.read())
    for line in open(edits, encoding='utf-8'):
        line = line.rstrip('\n')
        if not line:
            continue
        kind, a, b = line.split('\t')
        hits = 0
        if kind == 'long':
            want = [ord(c) for c in a]
            new = [int(b[p:p + 4], 16) for p in range(0, len(b), 4)]
            if len(new) != len(want):
                sys.exit('patch_names: %r: %d units for a placeholder of %d' % (a, len(new), len(want)))
            for slots, units in list(lfn_runs(img)):
                if units == want:
                    for j, u in enumerate(new):
                        set_unit(img, slots, j, u)
                    hits += 1
        elif kind == 'short':
            old, new = bytes.fromhex(a), bytes.fromhex(b)
            for i in range(0, len(img) - 31, 32):
                if img[i:i + 11] == old and img[i + 11] & 0x0F != 0x0F:
                    img[i:i + 11] = new
                    hits += 1
        else:
            sys.exit('patch_names: unknown edit ' + kind)
        if hits == 0:
            sys.exit('patch_names: %s %r not found' % (kind, a))
    with open(image, 'r+b') as f:
        f.write(img)


if __name__ == '__main__':
    main()
