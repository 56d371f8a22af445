// Movies in pieces: an MP4, MOV or AVI whose media data another file
// interrupted. Cameras write the movie box (an AVI's index) after the media,
// so the Deep Scan, unable to measure the movie from its start, cut it where
// the other file began. The rest lies in the clusters after that file that
// no saved file holds; the media data's size then leads to the movie box or
// index, which says where every frame lies. A wrong join moves the index or a
// frame's start.
#include "camrescue/reassembly/Reassembly.h"

#include "camrescue/carve/Families.h"
#include "camrescue/carve/FileByteSource.h"
#include "camrescue/carve/MovieSamples.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace camrescue::reassembly {
namespace {

// The pieces' bytes from the card into fd, in large reads.
bool copyPieces(Device& card, const std::vector<Piece>& pieces, int fd, std::uint64_t& bytesRead) {
    constexpr std::uint64_t kRead = 4u << 20;
    std::vector<std::uint8_t> buffer;
    for (const Piece& p : pieces)
        for (std::uint64_t at = 0; at < p.size; at += kRead) {
            buffer.resize(static_cast<std::size_t>(std::min(kRead, p.size - at)));
            const IoResult r = card.readAt(p.firstByte + at, buffer);
            bytesRead += r.bytes;
            if (r.bytes != buffer.size() || !WriteAll(fd, buffer)) return false;
        }
    return ::fsync(fd) == 0;
}

bool isAvi(carve::ByteSource& src) {
    std::uint8_t head[12] = {};
    return src.readAt(0, head) == sizeof head && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0;
}

// Whether the movie written to fd holds together: its tables can be read,
// every sample lies inside it, and its video frames start right.
bool holdsTogether(int fd, std::uint64_t size, bool avi) {
    carve::FileByteSource file(fd, size);
    if (avi) return carve::CheckAviIndex(file).verdict == carve::FrameStarts::Right;
    const std::optional<std::vector<carve::MovieTrack>> tracks = carve::ReadMovieTracks(file);
    if (!tracks) return false;
    for (const carve::MovieTrack& t : *tracks)
        for (const carve::MovieSample& s : t.samples)
            if (s.offset > size || s.size > size - s.offset) return false;
    return carve::CheckFrameStarts(file, *tracks).verdict == carve::FrameStarts::Right;
}

}  // namespace

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Reassembled> ReassembleMovie(Device& card, const ClusterGrid& grid, const OwnedBytes& owned,
                                           const OwnedBytes& folders, Piece first, std::uint64_t maxBytes,
                                           const std::string& writeTo, std::uint64_t& bytesRead) {
    const Piece own = first;
    if (const std::uint64_t folder = folders.nextOwned(first.firstByte);
        folder > first.firstByte && folder < first.firstByte + first.size)
        first.size = folder - first.firstByte;
    FreeClusterSource source(card, grid, owned, first, maxBytes, own, &folders);
    std::optional<carve::Extent> extent;
    const bool avi = isAvi(source);
    try {
        extent = avi ? carve::MeasureRiff(source) : carve::MeasureIsoMedia(source);
    } catch (const std::exception&) {
        extent.reset();
    }
    bytesRead = source.bytesRead();
    if (!extent || extent->length <= first.size || extent->length > maxBytes) return std::nullopt;
    Reassembled r;
    r.size = extent->length;
    r.pieces = source.piecesOf(r.size);
    std::uint64_t covered = 0;
    for (const Piece& p : r.pieces) covered += p.size;
    if (covered != r.size) return std::nullopt;

    const int fd = ::open(writeTo.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    const bool whole = copyPieces(card, r.pieces, fd, bytesRead) && holdsTogether(fd, r.size, avi);
    ::close(fd);
    if (!whole) {
        ::unlink(writeTo.c_str());
        return std::nullopt;
    }
    return r;
}

}  // namespace camrescue::reassembly
