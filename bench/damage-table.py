#!/usr/bin/env python3
"""The check against damage of known kinds: every photo, raw, video and sound
file of the shared test data is copied whole and damaged in fixed ways
(seeded), `camrescue-cli check` checks the copies, and a table says for each
kind of damage and type how many were found damaged, called whole, or left
unchecked. The originals must all be whole (no false alarm); bytes appended
behind a file are no damage (whole, or damaged with any word but "cut").

    bench/damage-table.py CLI [--testdata DIR] [--seed N] [--per-file N] [--work DIR] [--json FILE] [--ffmpeg]

A second table gives, per file type, the zeroed and foreign blocks the check
found, those that fell on bytes that carry no picture or sound (the padding
packets of an MPEG program stream), and with --ffmpeg those a full decode
with ffmpeg (one thread) sees too: damage no decoder sees is not the check's
to find.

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


def mpeg_padding(data):
    """The payload ranges of an MPEG program stream's padding packets (stream 0xBE)."""
    out, i, n = [], 0, len(data)
    while i + 6 <= n:
        if data[i:i + 3] != b"\x00\x00\x01":
            i += 1
            continue
        code = data[i + 3]
        if code == 0xBA:
            i += 12 if (data[i + 4] >> 4) == 2 else 14 + (data[i + 13] & 7 if i + 13 < n else 0)
        elif code == 0xB9:
            i += 4
        elif code >= 0xBB:
            length = (data[i + 4] << 8) | data[i + 5]
            if code == 0xBE:
                out.append((i + 6, i + 6 + length))
            i += 6 + length
        else:
            i += 1
    return out


def in_padding(source, at, n):
    if not source.upper().endswith((".MPG", ".MPEG")):
        return False
    return any(lo <= at and at + n <= hi for lo, hi in mpeg_padding(open(source, "rb").read()))


def ffmpeg_sees(path):
    r = subprocess.run(["ffmpeg", "-v", "error", "-threads", "1", "-i", path, "-f", "null", "-"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    return bool(r.stderr.strip())


def block_table(rows, testdata, copies, with_ffmpeg):
    """Per file type: blocks, found, on bytes without media, seen by ffmpeg (and found)."""
    per = collections.defaultdict(collections.Counter)
    for r in rows:
        if r["kind"] not in ("zero512", "zero4k", "foreign"):
            continue
        t = os.path.splitext(r["source"])[1].lstrip(".").upper()
        c = per[t]
        c["blocks"] += 1
        found = r["status"] == "damaged"
        c["found"] += found
        if in_padding(os.path.join(testdata, r["source"]), r["damage_at"], 512 if r["kind"] == "zero512" else 4096):
            c["padding"] += 1
            r["padding"] = True
        if with_ffmpeg and r["type"] in ("video", "audio"):
            seen = ffmpeg_sees(os.path.join(copies, r["file"]))
            r["ffmpeg"] = seen
            c["ffmpeg"] += seen
            c["ffmpeg_found"] += seen and found
    print()
    print("zeroed and foreign blocks per file type: found / blocks; on bytes without media; seen by ffmpeg (found of them)")
    print("| type | found | without media | ffmpeg sees (found) |")
    print("|---|---|---|---|")
    for t in sorted(per):
        c = per[t]
        seen = "%d (%d)" % (c["ffmpeg"], c["ffmpeg_found"]) if with_ffmpeg and "ffmpeg" in c else "-"
        print("| %s | %d/%d | %d | %s |" % (t, c["found"], c["blocks"], c["padding"], seen))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("cli")
    ap.add_argument("--testdata", default=os.path.join(os.path.dirname(__file__), "..", "..", "shared", "testdata"))
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--per-file", type=int, default=2)
    ap.add_argument("--work")
    ap.add_argument("--json")
    ap.add_argument("--ffmpeg", action="store_true", help="also ask a full ffmpeg decode of each video and sound copy")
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
    block_table(rows, a.testdata, copies, a.ffmpeg)
    if a.json:
        json.dump(rows, open(a.json, "w"), indent=1)
    if not a.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
