#!/usr/bin/env python3
"""Makes the exFAT benchmark card: a 64 GB exFAT volume in a sparse file, as
mkfs.exfat formats a card of that size (its own cluster size), with a few
thousand photos in camera folders written through exfat-fuse on a loop device,
and one in seven of them deleted again. Needs root (a loop device and FUSE).

  make-exfat-bench-card.py [--size-gb N] [--files N] [--testdata DIR] OUT.img

The photos are the shared test data's camera JPEGs (or PIL stand-ins), each
copy made distinct by a counter after its end marker. The image is built
beside OUT and renamed into place at the end.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "fixtures"))
from materials import Materials  # noqa: E402


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--size-gb", type=int, default=64)
    ap.add_argument("--files", type=int, default=3000)
    ap.add_argument("--testdata", default=os.path.join(here, "..", "..", "shared", "testdata"))
    a = ap.parse_args()
    m = Materials(a.testdata)
    photos = [m.jpeg(i) for i in range(12)]   # the smaller camera JPEGs, 20 to 170 KB
    tmp = a.out + ".part"
    with open(tmp, "wb") as f:
        f.truncate(a.size_gb * 10 ** 9)
    run(["mkfs.exfat", "-L", "BENCH64", tmp])
    loop = subprocess.run(["losetup", "-f", "--show", tmp], check=True, capture_output=True).stdout.decode().strip()
    mnt = tempfile.mkdtemp(prefix="exfat-bench-")
    try:
        run(["mount.exfat-fuse", loop, mnt])
        per_folder = 250
        deleted = 0
        for n in range(a.files):
            folder = os.path.join(mnt, "DCIM", "%03dCANON" % (100 + n // per_folder))
            os.makedirs(folder, exist_ok=True)
            data = photos[n % len(photos)] + b"bench %08d" % n
            with open(os.path.join(folder, "IMG_%04d.JPG" % (n % 10000)), "wb") as f:
                f.write(data)
        for n in range(0, a.files, 7):
            os.remove(os.path.join(mnt, "DCIM", "%03dCANON" % (100 + n // per_folder), "IMG_%04d.JPG" % (n % 10000)))
            deleted += 1
    finally:
        for _ in range(50):
            if subprocess.run(["umount", mnt], stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.2)
        os.rmdir(mnt)
        subprocess.run(["losetup", "-d", loop])
    os.replace(tmp, a.out)
    with open(os.path.splitext(a.out)[0] + ".txt", "w") as f:
        f.write("%d GB exFAT, %d photos in %d folders, %d of them deleted\n"
                % (a.size_gb, a.files, (a.files + 249) // 250, deleted))
    return 0


if __name__ == "__main__":
    sys.exit(main())
