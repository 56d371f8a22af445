#!/usr/bin/env python3
"""The check against damage of known kinds: every photo, raw, video and sound
file of the shared test data is copied whole and damaged in fixed ways
(seeded), `camrescue-cli check` checks the copies, and a table says for each
kind of damage and type how many were found damaged, called whole, or left
unchecked. The originals must all be whole (no false alarm); bytes appended
behind a file are no damage (whole, or damaged with any word but "cut").

    bench/damage-table.py CLI [--testdata DIR] [--seed N] [--per-file N] [--work DIR] [--json FILE]

The copies are kept under --work (a temporary folder otherwise, removed). A
row of the JSON output per copy gives the damage, its byte and the answer.
"""
import argparse
import collections
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

TYPES = {"jpeg": "jpeg", "raw": "raw", "video": "video", "audio": "audio"}
KINDS = ["original", "cut", "zero512", "zero4k", "foreign", "appended"]
# Metadata-only samples (a few hundred bytes, no picture or sound) say nothing of the check.
MIN_SIZE = 2 << 10
# ExifTool's stripped samples have lost their picture data on purpose: not whole originals.
SKIP = ("exiftool_stripped__",)


def files_of(testdata):
    out = []
    for folder, typ in TYPES.items():
        d = os.path.join(testdata, folder)
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            p = os.path.join(d, name)
            if (os.path.isfile(p) and os.path.getsize(p) >= MIN_SIZE and not name.upper().endswith(".THM")
                    and not name.startswith(SKIP)):
                out.append((typ, p))
    return out


def damaged_copies(files, seed, per_file):
    """(type, kind, source, damage offset, bytes) for every copy."""
    rnd = random.Random(seed)
    blobs = {p: open(p, "rb").read() for _, p in files}
    for typ, path in files:
        data = blobs[path]
        others = [p for _, p in files if p != path]
        yield typ, "original", path, -1, data
        sectors = len(data) // 512
        for _ in range(per_file):
            # Damage inside the file's body: past its first tenth, before its last.
            lo, hi = max(1, sectors // 10), max(2, sectors * 9 // 10)
            at = rnd.randrange(lo, hi) * 512
            yield typ, "cut", path, at, data[:at]
            for kind, n in (("zero512", 512), ("zero4k", 4096)):
                at = rnd.randrange(lo, hi) * 512
                yield typ, kind, path, at, data[:at] + bytes(min(n, len(data) - at)) + data[at + n:]
            other = blobs[rnd.choice(others)]
            take = rnd.randrange(0, max(1, len(other) // 512 - 8)) * 512
            block = other[take:take + 4096]
            at = rnd.randrange(lo, hi) * 512
            yield typ, "foreign", path, at, data[:at] + block + data[at + len(block):]
            other = blobs[rnd.choice(others)]
            n = rnd.randrange(1 << 10, (64 << 10) + 1)
            take = rnd.randrange(0, max(1, len(other) - n))
            yield typ, "appended", path, len(data), data + other[take:take + n]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("cli")
    ap.add_argument("--testdata", default=os.path.join(os.path.dirname(__file__), "..", "..", "shared", "testdata"))
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--per-file", type=int, default=2)
    ap.add_argument("--work")
    ap.add_argument("--json")
    a = ap.parse_args()
    if not os.path.isdir(a.testdata):
        sys.exit("damage-table: no test data at %s" % a.testdata)
    work = a.work or tempfile.mkdtemp(prefix="camrescue-damage.")
    copies = os.path.join(work, "copies")
    shutil.rmtree(copies, ignore_errors=True)
    os.makedirs(copies)
    rows = []
    for n, (typ, kind, src, at, data) in enumerate(damaged_copies(files_of(a.testdata), a.seed, a.per_file)):
        name = "%05d-%s-%s" % (n, kind, os.path.basename(src))
        with open(os.path.join(copies, name), "wb") as f:
            f.write(data)
        rows.append({"file": name, "type": typ, "kind": kind, "source": os.path.relpath(src, a.testdata), "damage_at": at})
    index = os.path.join(work, "index")
    shutil.rmtree(index, ignore_errors=True)
    subprocess.run([a.cli, "check", "--quiet", "--index-dir", index, copies], check=False,
                   stdout=subprocess.DEVNULL)
    answers = json.load(open(os.path.join(index, "camrescue-check.json")))["files"]
    table = collections.defaultdict(collections.Counter)
    for r in rows:
        ans = answers.get(os.path.join(copies, r["file"]), {})
        r.update({k: ans.get(k) for k in ("status", "problem", "detail", "offset", "decoded")})
        status = r["status"] or "unchecked"
        if r["kind"] == "appended" and status == "damaged" and (r["problem"] == "truncated"):
            status = "cut"   # bytes behind the end called a cut: a wrong word
        table[(r["kind"], r["type"])][status] += 1
    types = list(TYPES.values())
    print("damaged/whole/unchecked per kind of damage and type (seed %d, %d copies per file and kind)" % (a.seed, a.per_file))
    print("| kind | " + " | ".join(types) + " |")
    print("|---|" + "---|" * len(types))
    for kind in KINDS:
        cells = []
        for t in types:
            c = table[(kind, t)]
            cell = "%d/%d/%d" % (c["damaged"], c["whole"], c["unchecked"])
            if c["cut"]:
                cell += " (%d called cut)" % c["cut"]
            cells.append(cell)
        print("| %s | %s |" % (kind, " | ".join(cells)))
    if a.json:
        json.dump(rows, open(a.json, "w"), indent=1)
    if not a.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
