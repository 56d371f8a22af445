// A source that holds part of the drive in memory (the Deep Scan's chunk)
// measures every file exactly as one that reads everything.

#include "camrescue/carve/StructureReader.h"

#include "support/TestSupport.h"

#include <algorithm>

using namespace camrescue::carve;
using namespace camrescue::test;

namespace {

// Reads reach the whole drive, but view offers only the first held_ bytes, so code that uses views
// has to fall back on readAt beyond them.
class PartlyHeld final : public ByteSource {
public:
    PartlyHeld(std::span<const std::uint8_t> bytes, std::size_t held) : bytes_(bytes), held_(std::min(held, bytes.size())) {}
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        MemoryByteSource all(bytes_);
        return all.readAt(offset, out);
    }
    std::uint64_t size() const override { return bytes_.size(); }
    // A view across the boundary is cut short: with 1000 bytes held, offset 990 and n = 64 give 10
    // bytes. The constructor caps held_ at the drive's size, which keeps subspan in range.
    std::span<const std::uint8_t> view(std::uint64_t offset, std::size_t n) override {
        if (offset >= held_) return {};
        return bytes_.subspan(static_cast<std::size_t>(offset), std::min<std::size_t>(n, held_ - offset));
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t held_;
};

}  // namespace

TEST(HeldBytes, WhatIsHeldChangesNoLength) {
    CAMRESCUE_REQUIRE_TESTDATA();
    for (const char* file : {"jpeg/Sony_SLT-A57___DSC8833.JPG", "jpeg/Nikon_D90__DSC_0003.JPG",
                             "jpeg/GoPro_Hero7Black__GOPR8511.JPG", "video/Canon_PowerShot_S40__MVI_0121.AVI"}) {
        std::vector<std::uint8_t> drive = readFileBytes(testDataDir() / file);
        const std::size_t size = drive.size();
        // Zeros after the file make the drive longer than the file, so size() does not give its
        // length away.
        drive.resize(size + 200000, 0);
        const std::string ext = std::filesystem::path(file).extension().string().substr(1);
        MemoryByteSource plain(drive);
        const auto expected = MeasureFile(ext, plain);
        ASSERT_TRUE(expected) << file;
        // The sizes run from no views at all, through boundaries inside the file and just before
        // its last byte, to the whole drive.
        for (std::size_t held : {std::size_t{0}, std::size_t{1000}, std::size_t{100000}, std::size_t{300000}, size / 2,
                                 size - 1, drive.size()}) {
            PartlyHeld src(drive, held);
            const auto got = MeasureFile(ext, src);
            ASSERT_TRUE(got) << file << " holding " << held;
            EXPECT_EQ(got->length, expected->length) << file << " holding " << held;
        }
    }
}
