// Where a container says it ends, from its top-level headers only: a RIFF
// file's length field, the chain of an ISO media file's top-level boxes, an
// MPEG program stream's end code, a transport stream's whole packets. A file
// cut short by a lost cluster shows here even where the structure reader
// gives up without a length.

#include "camrescue/carve/MediaReading.h"
#include "camrescue/verify/ContainerEnds.h"

#include <sigcat/LittleEndianReader.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace camrescue::verify::detail {

namespace {

bool readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool isOneOf(const std::string& ext, std::initializer_list<const char*> list) {
    for (const char* e : list)
        if (ext == e) return true;
    return false;
}

}  // namespace

std::optional<ContainerEnd> CheckContainerEnd(const std::string& ext, const std::string& path, std::uint64_t size,
                                              std::optional<std::uint64_t> structureEnd) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<ContainerEnd> result;
    std::array<std::uint8_t, 16> head{};
    const bool haveHead = size >= head.size() && readAt(fd, 0, head);
    const sigcat::LittleEndianReader h(head.data(), haveHead ? head.size() : 0);

    if (haveHead && h.textAt(0, "RIFF")) {
        const std::uint64_t declared = static_cast<std::uint64_t>(h.u32At(4)) + 8;
        if (declared > size)
            result = ContainerEnd{declared, "the RIFF header makes the file " + std::to_string(declared) +
                                                " bytes long, but it ends at byte " + std::to_string(size)};
    } else if (haveHead && isOneOf(ext, {"MOV", "MP4", "M4V", "M4A", "3GP", "3G2", "CR3"})) {
        // Top-level boxes follow each other to the file's end.
        std::uint64_t pos = 0;
        for (int boxes = 0; pos < size && boxes < 100000; ++boxes) {
            std::array<std::uint8_t, 16> b{};
            const std::size_t want = size - pos >= 16 ? 16 : static_cast<std::size_t>(size - pos);
            if (want < 8 || !readAt(fd, pos, std::span<std::uint8_t>(b).first(want))) {
                result = ContainerEnd{pos + 8, "the file ends inside a box header at byte " + std::to_string(pos)};
                break;
            }
            const sigcat::LittleEndianReader r(b.data(), want);
            std::uint64_t boxSize = carve::media::be32(r, 0);
            const std::uint32_t type = carve::media::be32(r, 4);
            if (!carve::media::printableFourCc(type)) break;   // not a box: no answer
            if (boxSize == 1) {
                if (want < 16) break;
                boxSize = carve::media::be64(r, 8);
            } else if (boxSize == 0) {
                break;   // runs to the file's end
            }
            if (boxSize < 8) break;
            if (boxSize > size - pos) {
                std::string name(reinterpret_cast<const char*>(b.data() + 4), 4);
                result = ContainerEnd{pos + boxSize, "the '" + name + "' box at byte " + std::to_string(pos) +
                                                         " runs to byte " + std::to_string(pos + boxSize) +
                                                         ", past the file's end at byte " + std::to_string(size)};
                break;
            }
            pos += boxSize;
        }
    } else if (haveHead && h.u8At(0) == 0 && h.u8At(1) == 0 && h.u8At(2) == 1 && h.u8At(3) == 0xBA &&
               isOneOf(ext, {"MPG", "MPEG", "VOB", "MOD", "TOD"})) {
        // A program stream ends with its end code: at the file's end, or
        // where its packs end (bytes behind it are not the stream's).
        const auto endCodeAt = [&](std::uint64_t end) {
            std::array<std::uint8_t, 4> tail{};
            return end >= 4 && readAt(fd, end - 4, tail) && tail[0] == 0 && tail[1] == 0 && tail[2] == 1 && tail[3] == 0xB9;
        };
        if (!endCodeAt(size) && !(structureEnd && *structureEnd < size && endCodeAt(*structureEnd)))
            result = ContainerEnd{size + 1, "the MPEG stream stops without its end code: the file is cut short"};
    } else if (haveHead && isOneOf(ext, {"MTS", "M2TS", "M2T", "TS"})) {
        const std::uint64_t packet = h.u8At(4) == 0x47 ? 192 : (h.u8At(0) == 0x47 ? 188 : 0);
        // What is left behind the last whole packet is a packet cut short
        // when it starts like one; other bytes there are not the stream's.
        std::array<std::uint8_t, 5> rest{};
        const std::uint64_t whole = packet ? size - size % packet : size;
        const bool restIsPacket = packet && whole < size && size - whole >= (packet == 192 ? 5u : 1u) &&
                                  readAt(fd, whole, std::span<std::uint8_t>(rest).first(packet == 192 ? 5 : 1)) &&
                                  rest[packet == 192 ? 4 : 0] == 0x47;
        if (packet && size % packet != 0 && (restIsPacket || size - whole < (packet == 192 ? 5u : 1u)))
            result = ContainerEnd{size + (packet - size % packet),
                                  "the transport stream's last packet is cut short at byte " + std::to_string(size)};
    }
    ::close(fd);
    return result;
}

}  // namespace camrescue::verify::detail
