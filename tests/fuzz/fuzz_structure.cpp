// The structure readers over hostile bytes: the first byte picks the format of
// the format table, the rest is the drive from the candidate's start. Whatever
// the headers say, a reader returns a length inside the drive (or none), reads
// nothing outside it and ends quickly.

#include "camrescue/carve/MovieSamples.h"
#include "camrescue/carve/StructureReader.h"
#include "camrescue/carve/formats/Format.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

// Counts what the reader asks for: a reader that reads without bound would
// show here long before a timeout.
class CountingSource final : public camrescue::carve::ByteSource {
public:
    explicit CountingSource(std::span<const std::uint8_t> bytes) : inner_(bytes), size_(bytes.size()) {}
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > size_) std::abort();  // asked for bytes past a size it was told
        read_ += out.size();
        return inner_.readAt(offset, out);
    }
    std::uint64_t size() const override { return size_; }
    std::uint64_t requested() const { return read_; }

private:
    camrescue::carve::MemoryByteSource inner_;
    std::uint64_t size_;
    std::uint64_t read_ = 0;
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Every format of the table, by the extension it is known by first.
    const auto formats = camrescue::formats::AllFormats();
    const std::string type = camrescue::formats::Extensions(*formats[data[0] % formats.size()]).front();
    CountingSource src(std::span<const std::uint8_t>(data + 1, size - 1));
    const auto extent = camrescue::carve::MeasureFile(type, src);
    if (extent && (extent->length == 0 || extent->length > src.size())) std::abort();
    // Reading a file a few times over is fine; reading far more than there is, is not.
    if (src.requested() > 64 * (src.size() + (1u << 20))) std::abort();
    // What a clip put back together is checked by: its tables and frame starts
    // (whatever they claim, only the bytes there are read).
    if (const auto tracks = camrescue::carve::ReadMovieTracks(src)) (void)camrescue::carve::CheckFrameStarts(src, *tracks);
    (void)camrescue::carve::CheckAviIndex(src);
    return 0;
}
