// ISO media files (MP4, QuickTime MOV, 3GP, M4A, CR3, HEIC): a sequence of
// top-level boxes, each a 32-bit big-endian size and a four-character type
// (size 1: a 64-bit size follows the type; size 0: the box runs to the end).
//
// Where the file ends: boxes are walked from the start until one is not a
// plausible box (a type that is not printable, a size below 8, a second ftyp
// or moov), which is where the file ends. Old data behind the file can look
// like a box too, so the walk also knows when the file is complete: the
// movie's sample tables (chunk offsets, samples per chunk, sample sizes of
// every track) or a HEIF item location table say where the furthest sample
// ends. Once the index has been seen and the boxes walked cover that end (and
// an mdat), only the boxes writers put behind the media (free, skip, udta,
// meta, uuid, mfra) still belong to the file; any other box is old data.
// A fragmented movie goes on with fragment boxes up to its fragment index.
//
// The length is unknown without an index (no moov, no item table), when the
// index places samples past the last box (a file whose media was cut off), or
// for a box of size 0 other than an mdat behind the index; such an mdat ends
// where its last sample ends.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/MediaReading.h"
#include "camrescue/carve/MovieSamples.h"

#include <algorithm>
#include <initializer_list>

namespace camrescue::carve {
namespace {

using media::be16;
using media::be32;
using media::be64;
using media::fourCc;
using media::SourceWindow;

// The largest index (moov, meta) whose tables are followed; a bigger one
// leaves the sample end unknown.
constexpr std::uint64_t kMaxIndexBytes = 64ull << 20;
constexpr int kMaxTopLevelBoxes = 1 << 20;
constexpr int kMaxChildBoxes = 1 << 12;
// Any end past this is as good as "past the drive".
constexpr std::uint64_t kBeyond = kMaxMediaBytes + 1;

struct Box {
    std::uint64_t start = 0;
    std::uint64_t size = 0;  // header included; the rest of the container when toEnd
    std::uint32_t type = 0;
    std::uint32_t headerSize = 8;
    bool toEnd = false;
    std::uint64_t payload() const { return start + headerSize; }
    std::uint64_t end() const { return start + size; }
};

// The header of the box at pos inside a container ending at limit; nullopt
// when the bytes there are not a plausible box header. A box may claim more
// than the container holds: callers check size against limit.
std::optional<Box> readBox(SourceWindow& w, std::uint64_t pos, std::uint64_t limit) {
    if (pos > limit || limit - pos < 8) return std::nullopt;
    const sigcat::LittleEndianReader r = w.view(pos, 16);
    if (!r.has(0, 8)) return std::nullopt;
    Box b;
    b.start = pos;
    b.type = be32(r, 4);
    if (!media::printableFourCc(b.type)) return std::nullopt;
    const std::uint32_t size32 = be32(r, 0);
    if (size32 == 1) {
        if (!r.has(8, 8) || limit - pos < 16) return std::nullopt;
        b.size = be64(r, 8);
        b.headerSize = 16;
        if (b.size < 16) return std::nullopt;
    } else if (size32 == 0) {
        b.toEnd = true;
        b.size = limit - pos;
    } else {
        if (size32 < 8) return std::nullopt;
        b.size = size32;
    }
    return b;
}

// The first child of a container box of the given type.
std::optional<Box> findChild(SourceWindow& w, const Box& parent, std::uint64_t childrenStart, std::uint32_t type) {
    std::uint64_t pos = childrenStart;
    for (int i = 0; i < kMaxChildBoxes && pos < parent.end(); ++i) {
        std::optional<Box> b = readBox(w, pos, parent.end());
        if (!b || b->size > parent.end() - pos) return std::nullopt;
        if (b->type == type) return b;
        pos = b->end();
    }
    return std::nullopt;
}

// Big-endian fields of one table, read in order through a window.
class Entries {
public:
    Entries(SourceWindow& w, std::uint64_t pos, std::uint64_t end) : w_(w), pos_(pos), end_(end) {}
    // The next field of `width` bytes (0, 1, 2, 4 or 8; 0 reads nothing and gives 0).
    bool next(unsigned width, std::uint64_t& v) {
        v = 0;
        if (width == 0) return true;
        if (pos_ > end_ || end_ - pos_ < width) return false;
        const sigcat::LittleEndianReader r = w_.view(pos_, width);
        if (!r.has(0, width)) return false;
        switch (width) {
            case 1: v = r.u8At(0); break;
            case 2: v = be16(r, 0); break;
            case 4: v = be32(r, 0); break;
            case 8: v = be64(r, 0); break;
            default: return false;
        }
        pos_ += width;
        return true;
    }
    std::uint64_t left() const { return pos_ <= end_ ? end_ - pos_ : 0; }

private:
    SourceWindow& w_;
    std::uint64_t pos_;
    std::uint64_t end_;
};

std::uint64_t addCapped(std::uint64_t a, std::uint64_t b) { return (a >= kBeyond || b >= kBeyond - a) ? kBeyond : a + b; }

// What an index says about the media it describes.
struct MediaIndex {
    bool seen = false;        // a moov, or a meta with an item table
    bool known = true;        // every table could be followed
    bool fragmented = false;  // movie fragments (moof + mdat) follow the moov
    std::uint64_t dataEnd = 0;  // furthest byte a sample or item occupies (kBeyond: past any drive)
};

// Three windows for the three tables a track is measured with, allocated once.
struct TableWindows {
    explicit TableWindows(ByteSource& src) : chunks(src, 16 << 10), sizes(src, 16 << 10), runs(src, 4 << 10) {}
    SourceWindow chunks;
    SourceWindow sizes;
    SourceWindow runs;
};

// The sample table of one track.
std::optional<Box> sampleTable(SourceWindow& w, const Box& trak) {
    std::optional<Box> mdia = findChild(w, trak, trak.payload(), fourCc("mdia"));
    std::optional<Box> minf = mdia ? findChild(w, *mdia, mdia->payload(), fourCc("minf")) : std::nullopt;
    return minf ? findChild(w, *minf, minf->payload(), fourCc("stbl")) : std::nullopt;
}

// Where every sample of one track lies: chunk offsets (stco/co64), samples
// per chunk (stsc) and sample sizes (stsz/stz2), walked together. `onSample`
// gets each sample's offset and size in the table's order; a track whose
// samples all have one size (sound in PCM) gives each chunk as one. False
// when the tables are missing or inconsistent.
template <typename OnSample>
bool walkSamples(SourceWindow& w, TableWindows& tw, const Box& stbl, OnSample&& onSample) {
    std::optional<Box> stco = findChild(w, stbl, stbl.payload(), fourCc("stco"));
    unsigned offsetWidth = 4;
    if (!stco) {
        stco = findChild(w, stbl, stbl.payload(), fourCc("co64"));
        offsetWidth = 8;
    }
    std::optional<Box> stsz = findChild(w, stbl, stbl.payload(), fourCc("stsz"));
    const bool compact = !stsz;
    if (compact) stsz = findChild(w, stbl, stbl.payload(), fourCc("stz2"));
    std::optional<Box> stsc = findChild(w, stbl, stbl.payload(), fourCc("stsc"));
    if (!stco) return false;
    if (stco->toEnd || stco->size < stco->headerSize + 8u) return false;

    Entries chunks(tw.chunks, stco->payload() + 4, stco->end());
    std::uint64_t chunkCount = 0;
    if (!chunks.next(4, chunkCount) || chunkCount > chunks.left() / offsetWidth) return false;
    if (chunkCount == 0) return true;
    if (!stsz || !stsc || stsz->toEnd || stsc->toEnd) return false;
    if (stsz->size < stsz->headerSize + 12u || stsc->size < stsc->headerSize + 8u) return false;

    Entries sizes(tw.sizes, stsz->payload() + 4, stsz->end());
    std::uint64_t constantSize = 0;
    unsigned sizeBits = 32;
    std::uint64_t sampleCount = 0;
    if (!compact) {
        sizes.next(4, constantSize);
    } else {
        std::uint64_t field = 0;
        sizes.next(4, field);
        sizeBits = static_cast<unsigned>(field & 0xFF);
        if (sizeBits != 4 && sizeBits != 8 && sizeBits != 16) return false;
    }
    sizes.next(4, sampleCount);
    if (constantSize == 0 && sampleCount > sizes.left() * 8 / sizeBits) return false;

    Entries runs(tw.runs, stsc->payload() + 4, stsc->end());
    std::uint64_t runCount = 0;
    if (!runs.next(4, runCount) || runCount == 0 || runCount > runs.left() / 12) return false;
    std::uint64_t nextFirst = 0, samplesPerChunk = 0, unused = 0;
    runs.next(4, nextFirst);
    if (nextFirst != 1) return false;
    std::uint64_t runsLeft = runCount;

    std::uint64_t samplesLeft = sampleCount;
    std::uint64_t pendingNibble = 0;
    bool haveNibble = false;
    for (std::uint64_t chunk = 1; chunk <= chunkCount; ++chunk) {
        while (runsLeft > 0 && nextFirst == chunk) {
            runs.next(4, samplesPerChunk);
            runs.next(4, unused);
            --runsLeft;
            if (samplesPerChunk == 0) return false;
            if (runsLeft > 0) {
                const std::uint64_t previous = nextFirst;
                if (!runs.next(4, nextFirst) || nextFirst <= previous) return false;
            }
        }
        std::uint64_t offset = 0;
        if (!chunks.next(offsetWidth, offset)) return false;
        const std::uint64_t n = std::min(samplesPerChunk, samplesLeft);
        samplesLeft -= n;
        if (n == 0) continue;
        if (constantSize != 0) {
            onSample(offset, n > kBeyond / constantSize ? kBeyond : n * constantSize);
            continue;
        }
        for (std::uint64_t s = 0; s < n; ++s) {
            std::uint64_t size = 0;
            if (sizeBits == 4) {
                if (!haveNibble) {
                    if (!sizes.next(1, pendingNibble)) return false;
                    size = pendingNibble >> 4;
                } else {
                    size = pendingNibble & 0x0F;
                }
                haveNibble = !haveNibble;
            } else if (!sizes.next(sizeBits / 8, size)) {
                return false;
            }
            onSample(offset, size);
            offset = addCapped(offset, size);
        }
    }
    return true;
}

// The end of the furthest sample of one track; nullopt when its tables
// are missing or inconsistent.
std::optional<std::uint64_t> trackDataEnd(SourceWindow& w, TableWindows& tw, const Box& trak) {
    std::optional<Box> stbl = sampleTable(w, trak);
    if (!stbl) return std::nullopt;
    std::uint64_t furthest = 0;
    if (!walkSamples(w, tw, *stbl, [&](std::uint64_t offset, std::uint64_t size) {
            furthest = std::max(furthest, addCapped(offset, size));
        }))
        return std::nullopt;
    return furthest;
}

// The movie box: every track's furthest sample, and whether fragments follow.
void readMovie(SourceWindow& w, TableWindows& tw, const Box& moov, MediaIndex& index) {
    index.seen = true;
    if (moov.size > kMaxIndexBytes) {
        index.known = false;
        return;
    }
    std::uint64_t pos = moov.payload();
    for (int i = 0; pos < moov.end(); ++i) {
        std::optional<Box> b = readBox(w, pos, moov.end());
        if (i == kMaxChildBoxes || !b || b->toEnd || b->size > moov.end() - pos) {
            index.known = false;
            return;
        }
        if (b->type == fourCc("trak")) {
            std::optional<std::uint64_t> end = trackDataEnd(w, tw, *b);
            if (!end) index.known = false;
            else index.dataEnd = std::max(index.dataEnd, *end);
        } else if (b->type == fourCc("mvex")) {
            index.fragmented = true;
        } else if (b->type == fourCc("cmov")) {
            index.known = false;  // a compressed movie: its tables cannot be read here
        }
        pos = b->end();
    }
}

// A HEIF meta box: the item location table gives each item's extents.
// Returns false when there is no item table (the box is some other metadata).
bool readItemLocations(SourceWindow& w, TableWindows& tw, const Box& meta, MediaIndex& index) {
    if (meta.toEnd || meta.size > kMaxIndexBytes || meta.size < meta.headerSize + 4u) return false;
    // An ISO meta box carries a version and flags before its children.
    std::optional<Box> iloc = findChild(w, meta, meta.payload() + 4, fourCc("iloc"));
    if (!iloc || iloc->toEnd) return false;
    index.seen = true;
    Entries e(tw.chunks, iloc->payload(), iloc->end());
    std::uint64_t versionFlags = 0, sizes1 = 0, sizes2 = 0, itemCount = 0;
    if (!e.next(4, versionFlags) || !e.next(1, sizes1) || !e.next(1, sizes2)) {
        index.known = false;
        return true;
    }
    const unsigned version = static_cast<unsigned>(versionFlags >> 24);
    const unsigned offsetSize = static_cast<unsigned>(sizes1 >> 4), lengthSize = static_cast<unsigned>(sizes1 & 15);
    const unsigned baseSize = static_cast<unsigned>(sizes2 >> 4);
    const unsigned indexSize = version >= 1 ? static_cast<unsigned>(sizes2 & 15) : 0;
    auto validWidth = [](unsigned n) { return n == 0 || n == 4 || n == 8; };
    if (version > 2 || !validWidth(offsetSize) || !validWidth(lengthSize) || !validWidth(baseSize) ||
        !validWidth(indexSize) || !e.next(version < 2 ? 2 : 4, itemCount)) {
        index.known = false;
        return true;
    }
    // Every item takes at least 6 bytes: the count cannot outrun the table.
    for (std::uint64_t item = 0; item < itemCount; ++item) {
        std::uint64_t id = 0, method = 0, dataRef = 0, base = 0, extentCount = 0;
        if (!e.next(version < 2 ? 2 : 4, id) || (version >= 1 && !e.next(2, method)) || !e.next(2, dataRef) ||
            !e.next(baseSize, base) || !e.next(2, extentCount)) {
            index.known = false;
            return true;
        }
        for (std::uint64_t x = 0; x < extentCount; ++x) {
            std::uint64_t extentIndex = 0, offset = 0, length = 0;
            if (!e.next(indexSize, extentIndex) || !e.next(offsetSize, offset) || !e.next(lengthSize, length)) {
                index.known = false;
                return true;
            }
            if ((method & 15) != 0 || dataRef != 0) continue;  // inside the meta box, or in another file
            if (length == 0) {
                index.known = false;  // "to the end of the file": nothing to measure by
                continue;
            }
            index.dataEnd = std::max(index.dataEnd, addCapped(addCapped(base, offset), length));
        }
    }
    return true;
}

bool isOneOf(std::uint32_t type, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        std::uint32_t code = 0;
        for (int k = 0; k < 4; ++k) code = (code << 8) | static_cast<unsigned char>(n[k]);
        if (type == code) return true;
    }
    return false;
}

// Boxes that writers place behind the media and index of a complete file.
bool isTailBox(std::uint32_t type) { return isOneOf(type, {"free", "skip", "udta", "meta", "uuid", "mfra"}); }

// Boxes of a fragmented movie after its moov.
bool isFragmentBox(std::uint32_t type) {
    return isTailBox(type) || isOneOf(type, {"moof", "mdat", "sidx", "ssix", "styp", "prft", "emsg"});
}

}  // namespace

std::optional<Extent> MeasureIsoMedia(ByteSource& src) {
    const std::uint64_t size = std::min(src.size(), kMaxMediaBytes);
    SourceWindow w(src, 64);                 // top-level box headers, far apart
    SourceWindow indexWindow(src, 8 << 10);  // the boxes inside an index, close together
    TableWindows tw(src);
    MediaIndex index;
    bool seenMoov = false;
    bool seenMdat = false;
    std::uint64_t pos = 0;
    for (int i = 0;; ++i) {
        if (i == kMaxTopLevelBoxes) return std::nullopt;
        if (pos == size) break;
        std::optional<Box> box = readBox(w, pos, size);
        if (!box) break;  // not a box: the file ended at pos
        const std::uint32_t type = box->type;
        if (i == 0 && !isOneOf(type, {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"})) return std::nullopt;
        // A second file type or movie is another file's start.
        if (i > 0 && type == fourCc("ftyp")) break;
        if (type == fourCc("moov") && seenMoov) break;

        bool complete = false;
        if (index.seen && index.fragmented) {
            if (!isFragmentBox(type)) break;
        } else if (index.seen) {
            complete = index.known ? (index.dataEnd <= pos && (index.dataEnd > 0 || seenMdat)) : seenMdat;
            if (complete && !isTailBox(type)) break;
        }

        if (box->toEnd) {
            if (complete) break;
            // Media data up to the end: its true end is where the last sample ends.
            if (type != fourCc("mdat") || !index.seen || !index.known || index.dataEnd <= box->payload() ||
                index.dataEnd > size)
                return std::nullopt;
            return Extent{index.dataEnd, {}};
        }
        if (box->size > size - pos) return std::nullopt;  // runs past the drive (or past any plausible file)

        if (type == fourCc("moov")) {
            seenMoov = true;
            readMovie(indexWindow, tw, *box, index);
        } else if (type == fourCc("meta")) {
            readItemLocations(indexWindow, tw, *box, index);
        } else if (type == fourCc("mdat")) {
            seenMdat = true;
        }
        pos = box->end();
        if (type == fourCc("mfra") && index.fragmented) break;  // the fragment index closes the file
    }
    if (!index.seen) return std::nullopt;
    if (index.known && index.dataEnd > pos) return std::nullopt;  // samples past the last box: not whole
    if (!index.known && !seenMdat) return std::nullopt;
    return Extent{pos, {}};
}

}  // namespace camrescue::carve

namespace camrescue::carve {
namespace {

// The codec of a track's first sample entry, and for H.264 and H.265 the
// width of the NAL units' lengths, from its avcC or hvcC.
void readSampleEntry(SourceWindow& w, const Box& stbl, MovieTrack& track) {
    std::optional<Box> stsd = findChild(w, stbl, stbl.payload(), fourCc("stsd"));
    if (!stsd || stsd->toEnd) return;
    std::optional<Box> entry = readBox(w, stsd->payload() + 8, stsd->end());
    if (!entry || entry->size > stsd->end() - entry->start) return;
    track.codec = entry->type;
    const bool avc = isOneOf(entry->type, {"avc1", "avc3"});
    const bool hevc = isOneOf(entry->type, {"hvc1", "hev1"});
    if (!avc && !hevc) return;
    // A visual sample entry's fields take 78 bytes before its boxes.
    std::optional<Box> config = findChild(w, *entry, entry->payload() + 78, avc ? fourCc("avcC") : fourCc("hvcC"));
    if (!config || config->toEnd) return;
    const std::size_t at = avc ? 4 : 21;
    if (config->size < config->headerSize + at + 1) return;
    const sigcat::LittleEndianReader r = w.view(config->payload() + at, 1);
    if (!r.has(0, 1)) return;
    const unsigned width = (r.u8At(0) & 3u) + 1;
    if (width != 3) track.nalLengthBytes = width;   // 3 is not allowed
}

}  // namespace

std::optional<std::vector<MovieTrack>> ReadMovieTracks(ByteSource& src) {
    const std::uint64_t size = std::min(src.size(), kMaxMediaBytes);
    SourceWindow w(src, 64);
    SourceWindow indexWindow(src, 8 << 10);
    TableWindows tw(src);
    std::uint64_t pos = 0;
    std::optional<Box> moov;
    for (int i = 0; i < kMaxTopLevelBoxes && pos < size; ++i) {
        std::optional<Box> box = readBox(w, pos, size);
        if (!box || box->toEnd || box->size > size - pos) break;
        if (box->type == fourCc("moov")) {
            moov = box;
            break;
        }
        pos = box->end();
    }
    if (!moov || moov->size > kMaxIndexBytes) return std::nullopt;
    std::vector<MovieTrack> tracks;
    std::size_t listed = 0;
    pos = moov->payload();
    for (int i = 0; pos < moov->end(); ++i) {
        std::optional<Box> b = readBox(indexWindow, pos, moov->end());
        if (i == kMaxChildBoxes || !b || b->toEnd || b->size > moov->end() - pos) return std::nullopt;
        pos = b->end();
        if (b->type != fourCc("trak")) continue;
        std::optional<Box> stbl = sampleTable(indexWindow, *b);
        if (!stbl) return std::nullopt;
        MovieTrack track;
        readSampleEntry(indexWindow, *stbl, track);
        bool tooMany = false;
        if (!walkSamples(indexWindow, tw, *stbl, [&](std::uint64_t offset, std::uint64_t sampleSize) {
                if (++listed > kMaxSamples) tooMany = true;
                else track.samples.push_back({offset, sampleSize});
            }) ||
            tooMany)
            return std::nullopt;
        tracks.push_back(std::move(track));
    }
    return tracks;
}

}  // namespace camrescue::carve
