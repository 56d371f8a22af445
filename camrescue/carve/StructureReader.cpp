/*
 * Picks the structure reader for an extension and checks the length it reports. MeasureFile
 * upper-cases the name, finds it in a fixed table and runs that reader on the caller's source. The
 * reader's extent passes through only if its length lies between 1 and the source's size. The
 * remaining functions serve bytes held in memory and answer questions about a type by its name
 * alone.
 */
#include "camrescue/carve/StructureReader.h"

#include "camrescue/carve/Families.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace camrescue::carve {

std::size_t MemoryByteSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= bytes_.size()) return 0;
    // The minimum is taken in 64 bits before narrowing. With 10 bytes held, offset 8 and room for
    // 4, n is 2.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
}

std::string UpperCaseExtension(std::string extension) {
    // Taking unsigned char matters: toupper is undefined for negative values other than EOF, which
    // a plain char above 7F can become.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension;
}

bool HoldsNoOtherFiles(const std::string& extension) {
    const std::string e = UpperCaseExtension(extension);
    return e == "WAV";
}

bool StartsWithOwnMagic(const std::string& extension) {
    const std::string e = UpperCaseExtension(extension);
    return e != "MP3" && e != "MPG" && e != "MPEG" && e != "MTS" && e != "M2TS" && e != "TS";
}

std::optional<Extent> MeasureFile(const std::string& extension, ByteSource& src) {
    const std::string ext = UpperCaseExtension(extension);
    using Reader = std::optional<Extent> (*)(ByteSource&);
    struct Entry {
        const char* ext;
        Reader reader;
    };
    // Names must be upper case here, as the lookup compares them exactly with the converted
    // extension.
    static constexpr Entry kReaders[] = {
        {"JPG", MeasureJpeg},   {"JPEG", MeasureJpeg},  {"THM", MeasureJpeg},
        {"TIF", MeasureTiff},   {"TIFF", MeasureTiff},  {"CR2", MeasureTiff},        {"NEF", MeasureTiff},
        {"NRW", MeasureTiff},   {"ARW", MeasureTiff},   {"SR2", MeasureTiff},        {"DNG", MeasureTiff},
        {"PEF", MeasureTiff},   {"ORF", MeasureTiff},   {"RW2", MeasureTiff},        {"DCR", MeasureTiff},
        {"MOV", MeasureIsoMedia}, {"MP4", MeasureIsoMedia}, {"M4V", MeasureIsoMedia}, {"3GP", MeasureIsoMedia},
        {"M4A", MeasureIsoMedia}, {"CR3", MeasureIsoMedia}, {"HEIC", MeasureIsoMedia},
        {"AVI", MeasureRiff},   {"WAV", MeasureRiff},
        {"MPG", MeasureMpegProgram}, {"MPEG", MeasureMpegProgram},
        {"MTS", MeasureMpegTransport}, {"M2T", MeasureMpegTransport}, {"M2TS", MeasureMpegTransport},
        {"MP3", MeasureMp3},    {"PNG", MeasurePng},    {"GIF", MeasureGif},
        {"CRW", MeasureCrw},    {"RAF", MeasureRaf},    {"X3F", MeasureX3f},         {"MRW", MeasureMrw},
        {"ASF", MeasureAsf},    {"WMV", MeasureAsf},    {"WMA", MeasureAsf},
    };
    for (const Entry& e : kReaders) {
        if (ext != e.ext) continue;
        std::optional<Extent> extent = e.reader(src);
        // Whatever a reader says, a file never runs past the drive or is empty.
        if (extent && (extent->length == 0 || extent->length > src.size())) return std::nullopt;
        return extent;
    }
    // A type without a reader gets the same answer as a broken structure, so callers cannot tell
    // the two apart.
    return std::nullopt;
}

}  // namespace camrescue::carve
