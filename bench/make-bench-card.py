#!/usr/bin/env python3
"""Makes the benchmark camera card: a FAT32 image of a few GB that looks like a
card a camera has used for a while.

  make-bench-card.py [--size-mb N] [--seed S] [--testdata DIR] OUT.img

What is on it, in the order a camera would have written it:
  1. an older session: photos (JPEG, some raw pairs CRW + THM) and a movie
     (AVI + THM) in DCIM/100CANON;
  2. two thirds of those photos and the movie deleted, so the free space holds
     old data;
  3. a newer session written over it: more photos in DCIM/101CANON onwards,
     movies (MOV, MP4, AVCHD MTS) and a few voice memos (WAV), filling the card
     to about 92 %; the rest of the card was never written (zeros).

The photos are the real camera JPEGs of the shared test data (when present)
and large photos drawn with PIL, each copy made distinct: a comment segment
with its number and a padding of varying length goes after the application
segments, and a few bytes of the compressed picture data change. Movies are a
real clip's header followed by its body repeated to a card-like length.

Everything is deterministic: the same arguments give the same image bytes
(fixed seeds, mtools with a fixed clock, mkfs.fat --invariant, files copied
in sorted order). The image is built beside OUT and renamed into place at
the end, so an interrupted run leaves no half-made card behind.
"""

import argparse
import io
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

GENERATOR_VERSION = 1

EPOCH = "1262304000"  # 2010-01-01 00:00:00 UTC, the clock mtools sees
FILE_TIME = 1262304000

REAL_JPEGS = [
    "Canon_EOS5D-MIII___K6A7946.JPG", "Canon_EOS_RP___MG_0635.JPG", "Canon_PowerShot_G2__IMG_0308.JPG",
    "Canon_Rebel_XT_350D___MG_9381.JPG", "Epson_PhotoPC_3100Z__EPSN0001.JPG", "GoPro_Hero7Black__GOPR8511.JPG",
    "HP_C200__DSC00001.JPG", "HP_Photosmart_M627__HPIM3418.JPG", "Kodak_DC210__DCP15614.JPG",
    "Kodak_DC280__DCP_4385.JPG", "Nikon_CoolPix_995__DSCN1325.JPG", "Nikon_D3100__DSC_0008.JPG",
    "Nikon_D90__DSC_0003.JPG", "Olympus_C-3000__PA250003.JPG", "Pentax_ist_DL__IMGP6668.JPG",
    "Polaroid_PDC_640M__POL_0136.JPG", "Sony_DSC-P5__DSC00002.JPG", "Sony_SLT-A57___DSC8833.JPG",
    "exiforg__fujifilm-dx10.jpg", "exiforg__nikon-e950.jpg", "exiforg__ricoh-rdc5300.jpg",
    "exiforg__sanyo-vpcsx550.jpg",
]
REAL_OTHER = {
    "crw": "raw/Canon_PowerShot_G2__CRW_0305.CRW",
    "crw_thm": "raw/Canon_PowerShot_G2__CRW_0305.THM",
    "avi": "video/Canon_PowerShot_S40__MVI_0121.AVI",
    "avi_thm": "video/Canon_PowerShot_S40__MVI_0121.THM",
    "mov": "video/mei__xmp480qt.mov",
    "mp4": "video/mei__with-gps.mp4",
    "mts": "video/Sony_ILCE-7M3__A7M3.mts",
    "wav": "audio/Olympus_C-3000__P1010006.WAV",
}

MB = 1024 * 1024


def log(msg):
    print("make-bench-card: " + msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- materials

_NOISE = {}


def noise_tile(sigma):
    """A tile of sensor-like noise; drawn photos tile it (cheaper than noise of
    the photo's whole size, and JPEG compresses it just the same)."""
    from PIL import Image
    if sigma not in _NOISE:
        _NOISE[sigma] = Image.effect_noise((1024, 1024), sigma).convert("RGB")
    return _NOISE[sigma]


def drawn_photo(seed, width, height, quality):
    """A photo-like JPEG drawn with PIL: soft colour gradients, shapes and
    sensor-like noise, with camera EXIF, so it compresses like a real photo."""
    from PIL import Image, ImageChops, ImageDraw, ImageFilter
    rng = random.Random(seed)
    w, h = width // 4, height // 4
    grad = Image.linear_gradient("L").resize((w, h))
    bands = [grad.rotate(rng.choice([0, 90, 180, 270]), expand=False).resize((w, h)) for _ in range(3)]
    img = Image.merge("RGB", bands)
    draw = ImageDraw.Draw(img)
    for _ in range(40):
        x0, y0 = rng.randrange(w), rng.randrange(h)
        x1, y1 = x0 + rng.randrange(w // 3 + 1), y0 + rng.randrange(h // 3 + 1)
        colour = tuple(rng.randrange(256) for _ in range(3))
        if rng.random() < 0.5:
            draw.ellipse([x0, y0, x1, y1], fill=colour)
        else:
            draw.rectangle([x0, y0, x1, y1], fill=colour)
    img = img.filter(ImageFilter.GaussianBlur(3)).resize((width, height), Image.BILINEAR)
    tile = noise_tile(10)
    noise = Image.new("RGB", (width, height))
    dx, dy = rng.randrange(1024), rng.randrange(1024)
    for y in range(-dy, height, 1024):
        for x in range(-dx, width, 1024):
            noise.paste(tile, (x, y))
    img = ImageChops.add(img, noise, scale=1.0, offset=-128)
    exif = Image.Exif()
    exif[0x010F] = "Canon"
    exif[0x0110] = "Canon EOS bench"
    exif[0x0132] = "2010:01:01 12:00:00"
    out = io.BytesIO()
    img.save(out, "JPEG", quality=quality, exif=exif.tobytes())
    data = out.getvalue()
    # Cameras write no JFIF segment: the EXIF segment comes first.
    if data[2:4] == b"\xff\xe0":
        n = struct.unpack(">H", data[4:6])[0]
        data = data[:2] + data[4 + n:]
    return data


def app_segments_end(data):
    """Index just after SOI and the application segments that follow it."""
    i = 2
    while i + 4 <= len(data) and data[i] == 0xFF and 0xE0 <= data[i + 1] <= 0xEF:
        i += 2 + struct.unpack(">H", data[i + 2:i + 4])[0]
    return min(i, len(data))


def scan_data_start(data):
    sos = data.find(b"\xff\xda")
    if sos < 0:
        return len(data) // 2
    return sos + 2 + struct.unpack(">H", data[sos + 2:sos + 4])[0]


def photo_copy(base, number, rng):
    """A distinct copy of a JPEG: a numbered comment segment of varying length
    after the application segments, and a few changed bytes of picture data."""
    pad = rng.randrange(0, 4000)
    text = b"bench photo %06d " % number
    text += bytes(0x41 + (k * 7 + number) % 26 for k in range(pad))
    com = b"\xff\xfe" + struct.pack(">H", len(text) + 2) + text
    cut = app_segments_end(base)
    data = bytearray(base[:cut] + com + base[cut:])
    lo = scan_data_start(data)
    hi = len(data) - 2
    for _ in range(4):
        for _attempt in range(20):
            p = rng.randrange(lo + 1, hi) if hi > lo + 1 else lo
            b = data[p]
            if data[p - 1] != 0xFF and b not in (0xFF, 0xFE) and data[p + 1] != 0xFF:
                data[p] = b ^ 0x01
                break
    return bytes(data)


def bytes_copy(base, number, rng, keep=4096):
    """A distinct copy of a non-JPEG file: a few bytes after its header change."""
    data = bytearray(base)
    if len(data) > keep + 16:
        for _ in range(4):
            p = rng.randrange(keep, len(data))
            data[p] ^= (number % 255) + 1
    return bytes(data)


def stretched(base, target, number):
    """A movie of about target bytes: the clip's header, then its body repeated.
    Each repeat gets its number in a few bytes so no two movies are alike."""
    head = max(4096, len(base) // 8)
    head = min(head, len(base) // 2)
    body = bytearray(base[head:])
    out = bytearray(base[:head])
    k = 0
    while len(out) < target:
        rep = bytearray(body)
        mark = struct.pack("<II", number, k)
        p = (k * 7919) % max(1, len(rep) - 16)
        rep[p:p + 8] = mark
        out += rep
        k += 1
    return bytes(out[:target])


class Materials:
    def __init__(self, testdata, seed):
        self.testdata = testdata if testdata and os.path.isdir(testdata) else None
        self.rng = random.Random(seed)
        self.small_photos = []   # (name, bytes): camera JPEGs of 20 KB to 3 MB
        self.large_photos = []   # drawn photos of several MB
        self.other = {}
        started = time.time()
        if self.testdata:
            for name in REAL_JPEGS:
                path = os.path.join(self.testdata, "jpeg", name)
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        self.small_photos.append(f.read())
            for key, rel in REAL_OTHER.items():
                path = os.path.join(self.testdata, rel)
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        self.other[key] = f.read()
        if not self.small_photos:
            for k, (w, h) in enumerate([(640, 480), (1024, 768), (1600, 1200), (2048, 1536)] * 3):
                self.small_photos.append(drawn_photo(seed * 1000 + 100 + k, w, h, 85))
        sizes = [(4000, 3000), (3264, 2448), (3648, 2736), (3000, 2000)]
        for k, (w, h) in enumerate(sizes):
            self.large_photos.append(drawn_photo(seed * 1000 + k, w, h, 88 + k % 4))
        log("materials: %d camera photos, %d drawn photos (%s MB each), %d other files, %.1f s"
            % (len(self.small_photos), len(self.large_photos),
               "/".join("%.1f" % (len(p) / MB) for p in self.large_photos), len(self.other),
               time.time() - started))


# ------------------------------------------------------------------- card

class Card:
    def __init__(self, path):
        self.path = path
        self.env = dict(os.environ)
        self.env.update({"MTOOLS_SKIP_CHECK": "1", "MTOOLSRC": os.devnull, "SOURCE_DATE_EPOCH": EPOCH,
                         "TZ": "UTC", "LC_ALL": "C"})
        self.folders = set()

    def mt(self, *args):
        r = subprocess.run(list(args[:1]) + ["-i", self.path] + list(args[1:]), env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            raise SystemExit("make-bench-card: %s failed: %s" % (" ".join(args[:2]), r.stderr.decode(errors="replace")))
        return r.stdout.decode(errors="replace")

    def free_bytes(self):
        out = self.mt("mdir", "-a", "::/")
        m = re.search(r"([\d ]+) bytes free", out)
        return int(m.group(1).replace(" ", "")) if m else 0

    def mkdirs(self, folders):
        for f in folders:
            if f not in self.folders:
                self.mt("mmd", "::" + f)
                self.folders.add(f)

    def copy(self, files, folder, batch=400):
        """Copies host files (sorted order) into one card folder, many per call."""
        for i in range(0, len(files), batch):
            self.mt("mcopy", "-m", "-D", "o", *files[i:i + batch], "::" + folder + "/")

    def delete(self, card_paths, batch=400):
        for i in range(0, len(card_paths), batch):
            self.mt("mdel", *["::" + p for p in card_paths[i:i + batch]])


class Stage:
    """Host folder the files of one session are written to before mcopy."""

    def __init__(self, root):
        self.root = root
        self.by_folder = {}

    def add(self, folder, name, data):
        host_dir = os.path.join(self.root, folder.strip("/").replace("/", "__"))
        os.makedirs(host_dir, exist_ok=True)
        path = os.path.join(host_dir, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (FILE_TIME, FILE_TIME))
        self.by_folder.setdefault(folder, []).append(path)
        return len(data)

    def flush(self, card):
        card.mkdirs(sorted({p for f in self.by_folder for p in parents(f)}))
        for folder in sorted(self.by_folder):
            card.copy(sorted(self.by_folder[folder]), folder)
        shutil.rmtree(self.root, ignore_errors=True)
        self.by_folder = {}


def parents(folder):
    parts = folder.strip("/").split("/")
    return ["/" + "/".join(parts[:i]) for i in range(1, len(parts) + 1)]


def cluster_round(n, cluster):
    return (n + cluster - 1) // cluster * cluster


class Session:
    """Writes one camera session: numbered photos with the odd raw pair and movies."""

    def __init__(self, materials, rng, stage, cluster, first_folder, first_number):
        self.m = materials
        self.rng = rng
        self.stage = stage
        self.cluster = cluster
        self.folder_no = first_folder
        self.number = first_number
        self.in_folder = 0
        self.used = 0
        self.files = []  # (card path, size, kind)

    def folder(self):
        return "/DCIM/%03dCANON" % self.folder_no

    def _put(self, folder, name, data, kind):
        self.stage.add(folder, name, data)
        self.used += cluster_round(len(data), self.cluster)
        self.files.append((folder + "/" + name, len(data), kind))

    def _next_number(self):
        if self.in_folder >= 500:
            self.folder_no += 1
            self.in_folder = 0
        self.in_folder += 1
        self.number = self.number % 9999 + 1
        return self.number

    def photo(self):
        n = self._next_number()
        large = self.rng.random() < 0.2
        pool = self.m.large_photos if large else self.m.small_photos
        base = pool[self.rng.randrange(len(pool))]
        if "crw" in self.m.other and self.rng.random() < 0.03:
            self._put(self.folder(), "CRW_%04d.CRW" % n, bytes_copy(self.m.other["crw"], n, self.rng), "crw")
            thm = self.m.other.get("crw_thm")
            if thm:
                self._put(self.folder(), "CRW_%04d.THM" % n, photo_copy(thm, n, self.rng), "thm")
            return
        self._put(self.folder(), "IMG_%04d.JPG" % n, photo_copy(base, n, self.rng), "jpg")

    def movie(self, kind, size):
        n = self._next_number()
        if kind == "avi" and "avi" in self.m.other:
            self._put(self.folder(), "MVI_%04d.AVI" % n, stretched(self.m.other["avi"], size, n), "avi")
            if "avi_thm" in self.m.other:
                self._put(self.folder(), "MVI_%04d.THM" % n, photo_copy(self.m.other["avi_thm"], n, self.rng), "thm")
        elif kind == "mov" and "mov" in self.m.other:
            self._put(self.folder(), "MVI_%04d.MOV" % n, stretched(self.m.other["mov"], size, n), "mov")
        elif kind == "mp4" and "mp4" in self.m.other:
            self._put("/DCIM/100GOPRO", "GOPR%04d.MP4" % n, stretched(self.m.other["mp4"], size, n), "mp4")
        elif kind == "mts" and "mts" in self.m.other:
            self._put("/PRIVATE/AVCHD/BDMV/STREAM", "%05d.MTS" % n, stretched(self.m.other["mts"], size, n), "mts")
        elif kind == "wav" and "wav" in self.m.other:
            self._put(self.folder(), "SND_%04d.WAV" % n, stretched(self.m.other["wav"], size, n), "wav")


def build(out, size_mb, seed, testdata):
    started = time.time()
    rng = random.Random(seed)
    materials = Materials(testdata, seed)
    out_dir = os.path.dirname(os.path.abspath(out))
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".bench-card-", dir=out_dir)
    img = os.path.join(work, "card.img")
    try:
        # A written (not sparse) image: every sector of a real card exists.
        zeros = bytes(8 * MB)
        with open(img, "wb") as f:
            for _ in range(size_mb // 8):
                f.write(zeros)
            f.write(bytes((size_mb % 8) * MB))
        # 16 KiB clusters as cameras use on cards of this size; smaller ones
        # on small test cards, where FAT32 needs at least 65525 clusters.
        sectors_per_cluster = 32 if size_mb >= 1100 else 8
        cluster = sectors_per_cluster * 512
        r = subprocess.run(["mkfs.fat", "-F", "32", "-s", str(sectors_per_cluster), "-n", "EOS_DIGITAL",
                            "-i", "%08X" % (0x20100101 + seed), "--invariant", img],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            raise SystemExit("make-bench-card: mkfs.fat failed: " + r.stderr.decode(errors="replace"))
        card = Card(img)
        capacity = card.free_bytes()

        # 1. The older session.
        stage = Stage(os.path.join(work, "stage"))
        old = Session(materials, rng, stage, cluster, 100, 0)
        old.movie("avi", 60 * MB)
        while old.used < capacity * 0.42:
            old.photo()
        stage.flush(card)
        log("older session: %d files, %.0f MB (%.1f s)" % (len(old.files), old.used / MB, time.time() - started))

        # 2. Two thirds of it deleted (and the movie): free space with old data.
        gone = [p for k, (p, _, kind) in enumerate(old.files) if k % 3 != 0 or kind in ("avi", "thm")]
        card.delete(gone)
        free = card.free_bytes()
        log("deleted %d files; %.0f MB free" % (len(gone), free / MB))

        # 3. The newer session over it, up to about 92 % of the card.
        new = Session(materials, rng, stage, cluster, old.folder_no + 1, old.number)
        budget = free - capacity * 0.08
        movies = [("mov", 90), ("mp4", 70), ("mts", 120), ("avi", 40), ("mov", 60), ("wav", 3), ("wav", 5)]
        plan = []
        for kind, mb in movies:
            plan.append((kind, mb * MB))
        spacing = max(1, int((budget / (1.1 * MB)) // (len(plan) + 1)))
        taken = 0
        while new.used < budget:
            if plan and taken % spacing == spacing - 1:
                kind, size = plan.pop(0)
                if new.used + cluster_round(size, cluster) < budget:
                    new.movie(kind, size)
            else:
                new.photo()
            taken += 1
        stage.flush(card)
        gone_set = set(gone)
        live = [f for f in old.files if f[0] not in gone_set] + new.files
        counts = {}
        for _, size, kind in live:
            counts[kind] = counts.get(kind, 0) + 1
        log("newer session: %d files, %.0f MB; card: %d live files (%s), %.0f MB free (%.1f s)"
            % (len(new.files), new.used / MB, len(live),
               ", ".join("%s %d" % kv for kv in sorted(counts.items())), card.free_bytes() / MB,
               time.time() - started))
        with open(img + ".txt", "w") as f:
            f.write("generator %d seed %d size_mb %d\n" % (GENERATOR_VERSION, seed, size_mb))
            f.write("live files %d: %s\n" % (len(live), ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
            f.write("deleted files %d\n" % len(gone))
        os.replace(img + ".txt", os.path.splitext(out)[0] + ".txt")
        os.replace(img, out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    log("%s: %d MB in %.1f s" % (out, size_mb, time.time() - started))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description="Makes the benchmark camera card image.")
    ap.add_argument("out")
    ap.add_argument("--size-mb", type=int, default=2048)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--testdata", default=os.environ.get("CAMRESCUE_TESTDATA",
                                                         os.path.join(here, "..", "..", "shared", "testdata")))
    a = ap.parse_args()
    if a.size_mb < 300:
        raise SystemExit("make-bench-card: --size-mb must be at least 300 (FAT32 needs 65525 clusters)")
    build(a.out, a.size_mb, a.seed, a.testdata)


if __name__ == "__main__":
    main()
