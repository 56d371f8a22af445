#!/usr/bin/env python3
"""Copies one file's directory entry many times inside its folder of a real
FAT16 or FAT32 image (made by mkfs.fat and mtools): every copy names the same
first cluster, under a name of its own. The folder's cluster chain is grown
through free clusters in every allocation table so that the copies fit.

    repeat_entry.py IMAGE FOLDER NAME COUNT [SIZE_STEP]
        FOLDER is a folder of the root ("DCIM"), NAME the 8.3 name of a file
        in it ("PHOTO.JPG"); copy k is named R<k, 7 digits>.JPG and states
        the file's size less k * SIZE_STEP bytes (SIZE_STEP 0, the default:
        every copy states the file's own size)
"""
import struct
import sys


class Volume:
    def __init__(self, data):
        self.data = data
        bps, spc, reserved, fats, root_entries = struct.unpack_from("<HBHBH", data, 11)
        total16, spf16 = struct.unpack_from("<H", data, 19)[0], struct.unpack_from("<H", data, 22)[0]
        total = total16 or struct.unpack_from("<I", data, 32)[0]
        spf = spf16 or struct.unpack_from("<I", data, 36)[0]
        self.bps, self.spc, self.fats, self.spf = bps, spc, fats, spf
        self.fat_start = reserved * bps
        root_sectors = (root_entries * 32 + bps - 1) // bps
        self.root_start = self.fat_start + fats * spf * bps
        self.data_start = self.root_start + root_sectors * bps
        self.clusters = (total - (self.data_start // bps)) // spc
        self.fat32 = spf16 == 0
        self.root_cluster = struct.unpack_from("<I", data, 44)[0] if self.fat32 else 0
        self.root_bytes = root_entries * 32
        self.cluster_bytes = spc * bps

    def entry(self, cluster):
        if self.fat32:
            return struct.unpack_from("<I", self.data, self.fat_start + 4 * cluster)[0] & 0x0FFFFFFF
        return struct.unpack_from("<H", self.data, self.fat_start + 2 * cluster)[0]

    def set_entry(self, cluster, value):
        for k in range(self.fats):
            table = self.fat_start + k * self.spf * self.bps
            if self.fat32:
                struct.pack_into("<I", self.data, table + 4 * cluster, value)
            else:
                struct.pack_into("<H", self.data, table + 2 * cluster, value)

    def end_mark(self):
        return 0x0FFFFFFF if self.fat32 else 0xFFFF

    def chain(self, cluster):
        out = []
        while 2 <= cluster < self.clusters + 2 and cluster not in out:
            out.append(cluster)
            cluster = self.entry(cluster)
        return out

    def offset(self, cluster):
        return self.data_start + (cluster - 2) * self.cluster_bytes

    def folder_slots(self, chain):
        """Byte offsets of every 32-byte slot of a folder, in order."""
        if not chain:   # the FAT16 root
            return [self.root_start + i for i in range(0, self.root_bytes, 32)]
        return [self.offset(c) + i for c in chain for i in range(0, self.cluster_bytes, 32)]

    def grow(self, chain, count):
        """Appends `count` free clusters to a folder's chain, zeroed."""
        last = chain[-1]
        cluster = 2
        for _ in range(count):
            while self.entry(cluster) != 0:
                cluster += 1
                if cluster >= self.clusters + 2:
                    sys.exit("the image has too few free clusters for the copies")
            self.set_entry(last, cluster)
            self.set_entry(cluster, self.end_mark())
            start = self.offset(cluster)
            self.data[start:start + self.cluster_bytes] = bytes(self.cluster_bytes)
            chain.append(cluster)
            last = cluster


def short_name(name):
    base, _, ext = name.upper().partition(".")
    return (base.ljust(8) + ext.ljust(3)).encode("ascii")


def find(vol, slots, name):
    wanted = short_name(name)
    for at in slots:
        if vol.data[at] == 0:
            break
        if vol.data[at:at + 11] == wanted:
            return at
    sys.exit("no entry " + name)


def repeat(path, folder, name, count, step):
    with open(path, "rb") as f:
        vol = Volume(bytearray(f.read()))
    root = vol.folder_slots(vol.chain(vol.root_cluster) if vol.fat32 else [])
    at = find(vol, root, folder)
    first = struct.unpack_from("<H", vol.data, at + 26)[0] | struct.unpack_from("<H", vol.data, at + 20)[0] << 16
    chain = vol.chain(first)
    slots = vol.folder_slots(chain)
    original = find(vol, slots, name)
    entry = bytes(vol.data[original:original + 32])
    size = struct.unpack_from("<I", entry, 28)[0]
    used = next(i for i, s in enumerate(slots) if vol.data[s] == 0)
    need = used + count + 1 - len(slots)
    if need > 0:
        vol.grow(chain, (need * 32 + vol.cluster_bytes - 1) // vol.cluster_bytes)
        slots = vol.folder_slots(chain)
    for k in range(1, count + 1):
        copy = bytearray(entry)
        copy[0:11] = short_name("R%07d.JPG" % k)
        struct.pack_into("<I", copy, 28, max(size - k * step, 1))
        vol.data[slots[used + k - 1]:slots[used + k - 1] + 32] = copy
    with open(path, "r+b") as f:
        f.write(vol.data)


def main(argv):
    if len(argv) not in (5, 6):
        sys.exit(__doc__)
    repeat(argv[1], argv[2], argv[3], int(argv[4]), int(argv[5]) if len(argv) == 6 else 0)


if __name__ == "__main__":
    main(sys.argv)
