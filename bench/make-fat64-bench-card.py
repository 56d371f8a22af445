#!/usr/bin/env python3
"""Makes the large FAT32 benchmark card: a 64 GB FAT32 volume in a sparse file
(mkfs.fat, its own cluster size for that size), with a few thousand photos in
camera folders copied in with mtools. Needs no root.

  make-fat64-bench-card.py [--size-gb N] [--files N] [--testdata DIR] OUT.img

The photos are the shared test data's camera JPEGs (or PIL stand-ins), each
copy made distinct by a counter after its end marker. The image is built
beside OUT and renamed into place at the end.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "fixtures"))
from materials import Materials  # noqa: E402


def run(cmd, env=None):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--size-gb", type=int, default=64)
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--testdata", default=os.path.join(here, "..", "..", "shared", "testdata"))
    a = ap.parse_args()
    m = Materials(a.testdata)
    photos = [m.jpeg(i) for i in range(12)]   # the smaller camera JPEGs, 20 to 170 KB
    tmp = a.out + ".part"
    with open(tmp, "wb") as f:
        f.truncate(a.size_gb * 10 ** 9)
    run(["mkfs.fat", "-F", "32", "-n", "BENCH64", tmp])
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    per_folder = 250
    work = tempfile.mkdtemp(prefix="fat64-bench-")
    try:
        run(["mmd", "-i", tmp, "::DCIM"], env)
        for first in range(0, a.files, per_folder):
            folder = "DCIM/%03dCANON" % (100 + first // per_folder)
            run(["mmd", "-i", tmp, "::" + folder], env)
            batch = []
            for n in range(first, min(first + per_folder, a.files)):
                path = os.path.join(work, "IMG_%04d.JPG" % (n % 10000))
                with open(path, "wb") as f:
                    f.write(photos[n % len(photos)] + b"bench %08d" % n)
                batch.append(path)
            run(["mcopy", "-i", tmp] + batch + ["::" + folder + "/"], env)
            for path in batch:
                os.remove(path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    os.replace(tmp, a.out)
    with open(os.path.splitext(a.out)[0] + ".txt", "w") as f:
        f.write("%d GB FAT32, %d photos in %d folders\n" % (a.size_gb, a.files, (a.files + per_folder - 1) // per_folder))
    return 0


if __name__ == "__main__":
    sys.exit(main())
