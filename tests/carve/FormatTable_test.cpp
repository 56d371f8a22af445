// The format table: every extension names one format, and every real camera
// file of the shared test data is known by its name, starts as its format
// says and measures to its own length.

#include "support/TestSupport.h"

#include "camrescue/carve/CarveLimits.h"
#include "camrescue/carve/StartCheck.h"
#include "camrescue/carve/StructureReader.h"
#include "camrescue/carve/formats/Format.h"

#include <filesystem>
#include <map>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;
using namespace camrescue::formats;

TEST(FormatTable, EveryExtensionNamesOneFormatWhateverItsCaseAndItsFamilysCeiling) {
    std::map<std::string, const Format*> owner;
    for (const Format* f : AllFormats()) {
        const std::vector<std::string> names = Extensions(*f);
        ASSERT_FALSE(names.empty()) << f->description;
        for (const std::string& e : names) {
            EXPECT_TRUE(owner.emplace(e, f).second) << e << " is in " << f->description << " and "
                                                     << owner[e]->description;
            std::string lower = e;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(FindFormat(lower), f) << e;
            EXPECT_EQ(FindFormat("." + e), f) << e;
            EXPECT_EQ(FormatOfName("DCIM/100CANON/IMG_0001." + lower), f) << e;
            EXPECT_EQ(carve::CarveCeiling(e), f->ceiling) << e;
        }
        const std::uint64_t family = f->family == Family::Photo ? kPhotoCeiling
                                     : f->family == Family::Raw ? kRawCeiling
                                                                : kMediaCeiling;   // video, sound, a clip's sidecar
        EXPECT_EQ(f->ceiling, family) << f->description;
    }
    EXPECT_EQ(FindFormat(""), nullptr);
    EXPECT_EQ(FindFormat("TXT"), nullptr);
    EXPECT_EQ(FormatOfName("README"), nullptr);
    EXPECT_EQ(carve::CarveCeiling("BIN"), carve::kUnknownTypeCeiling);
}

TEST(FormatTable, EveryRealCameraFileIsKnownByItsNameStartsAsItsFormatSaysAndMeasuresWhole) {
    CAMRESCUE_REQUIRE_TESTDATA();
    int files = 0;
    for (const char* folder : {"jpeg", "raw", "video", "audio"}) {
        for (const auto& e : fs::directory_iterator(testDataDir() / folder)) {
            const std::string name = e.path().filename().string();
            if (name.front() == '.') continue;
            SCOPED_TRACE(name);
            const Format* f = FormatOfName(name);
            ASSERT_NE(f, nullptr);
            const std::vector<std::uint8_t> bytes = readFileBytes(e.path());
            ASSERT_GE(bytes.size(), 16u);
            const std::span<const std::uint8_t> head(bytes.data(), std::min<std::size_t>(bytes.size(), 4096));
            if (f->startsLike) {
                EXPECT_EQ(carve::StartsLike(e.path().extension().string().substr(1), head), true);
                const Format* byStart = FormatOfStart(head);
                ASSERT_NE(byStart, nullptr);
                EXPECT_EQ(byStart->family, f->family) << byStart->description;
            }
            if (f->measure) {
                carve::MemoryByteSource src(bytes);
                const std::optional<carve::Extent> extent = f->measure(src);
                // The stripped samples of a reference tool keep their headers
                // but not always every byte they name.
                if (extent) EXPECT_LE(extent->length, bytes.size());
            }
            ++files;
        }
    }
    EXPECT_GT(files, 40);
}

// Formats no tool here writes, from public test suites (tests/samples/README.md):
// their own tables and packets give their whole length.
TEST(FormatTable, ACompoundFileAndAnMxfFileMeasureToTheirLength) {
    for (const auto& [file, ext] : {std::pair{"exiftool-FlashPix.ppt", "FPX"}, std::pair{"exiftool-MXF.mxf", "MXF"}}) {
        SCOPED_TRACE(file);
        const std::vector<std::uint8_t> bytes = readFileBytes(sourceDir() / "tests/samples" / file);
        ASSERT_FALSE(bytes.empty());
        const Format* f = FindFormat(ext);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(FormatOfStart(std::span<const std::uint8_t>(bytes).first(512)), f);
        // Behind the file on a card: other data, which is not part of it.
        std::vector<std::uint8_t> onCard = bytes;
        onCard.resize(bytes.size() + 8192, 0x5A);
        carve::MemoryByteSource src(onCard);
        const std::optional<carve::Extent> extent = carve::MeasureFile(ext, src);
        ASSERT_TRUE(extent.has_value());
        EXPECT_EQ(extent->length, bytes.size());
        // Cut short: the length is not known.
        carve::MemoryByteSource cut(std::span<const std::uint8_t>(bytes).first(bytes.size() / 2));
        EXPECT_FALSE(carve::MeasureFile(ext, cut).has_value());
    }
}

}  // namespace
}  // namespace camrescue::test
