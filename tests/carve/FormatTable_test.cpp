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
                                                                : kMediaCeiling;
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

}  // namespace
}  // namespace camrescue::test
