// The shipped catalogue (settings.kqz built from data/catalogue.txt) against
// real camera files: each file's first sector is recognised as its type, and
// a camera JPEG laid into a card image is cut exactly at its end.

#include "SigcatTestSupport.h"

#include <fstream>
#include <map>
#include <random>

using namespace camrescue;
using namespace camrescue::test;

namespace {

constexpr LONG kSector = 512;

ComPtr<ISupportedFileTypes> shippedCatalogue() {
    auto types = make<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    types->put_EditMode(VARIANT_FALSE);
    VARIANT_BOOL ok = VARIANT_FALSE;
    types->LoadFromFile(BStr::fromUtf8((binDir() / "settings.kqz").string()).get(), &ok);
    EXPECT_EQ(ok, VARIANT_TRUE) << "settings.kqz in " << binDir();
    types->put_SectorSize(kSector);
    return types;
}

struct Start {
    bool match = false;
    std::string ext;
    ComPtr<IFileSignature> sig;
};

Start findStart(ISupportedFileTypes* types, ByteArrayView& view, LONG at) {
    Start s;
    BStr ext;
    VARIANT_BOOL m = VARIANT_FALSE;
    EXPECT_EQ(types->FindMatchingStart(view.variant(), at, s.sig.inOut(), ext.inOut(), &m), S_OK);
    s.match = m != 0;
    s.ext = ext.utf8();
    return s;
}

}  // namespace

TEST(CatalogueData, ListsTheCameraTypesInScanningOrder) {
    auto types = shippedCatalogue();
    std::vector<std::string> exts;
    LONG n = 0;
    types->get_ItemCount(&n);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<ISupportedFileType> t;
        types->get_FileType(static_cast<SHORT>(i), t.put());
        BStr e;
        t->get_FileExtension(e.put());
        exts.push_back(e.utf8());
    }
    auto pos = [&](const std::string& e) {
        auto it = std::find(exts.begin(), exts.end(), e);
        EXPECT_NE(it, exts.end()) << e << " is missing";
        return it - exts.begin();
    };
    for (const char* e : {"JPG", "THM", "CR2", "CRW", "CR3", "NEF", "NRW", "ARW", "SR2", "ORF", "RW2", "RAF", "DNG",
                          "PEF", "X3F", "DCR", "MRW", "TIF", "MOV", "MP4", "M4V", "3GP", "AVI", "MPG", "MTS", "M2T",
                          "WMV", "ASF", "WAV", "MP3", "WMA", "M4A", "PNG", "GIF", "BMP"})
        pos(e);
    // TIFF-like raw starts come before the generic TIFF start.
    for (const char* e : {"CR2", "CRW", "ORF", "RW2"}) EXPECT_LT(pos(e), pos("TIF")) << e;

    // THM and BMP are there for the file system pass only.
    for (const char* e : {"THM", "BMP", "NEF"}) {
        ComPtr<ISupportedFileType> t;
        types->get_FileType(static_cast<SHORT>(pos(e)), t.put());
        VARIANT_BOOL has = VARIANT_TRUE;
        t->get_HasSignature(&has);
        EXPECT_EQ(has, VARIANT_FALSE) << e;
    }
}

TEST(CatalogueData, FirstSectorOfEachRealFileIsRecognised) {
    CAMRESCUE_REQUIRE_TESTDATA();
    auto types = shippedCatalogue();
    const std::map<std::string, std::string> expected = {
        {"raw/Canon_PowerShot_G2__CRW_0305.CRW", "CRW"},
        {"raw/Canon_PowerShot_G2__CRW_0305.THM", "JPG"},  // thumbnails are JPEG data
        {"raw/Kodak_DC120__P003913.KDC", "TIF"},          // TIFF-based raw: the container type
        {"raw/Kodak_DC50__DC0010S.KDC", "TIF"},
        {"raw/exiftool_stripped__CanonRaw.cr2", "CR2"},
        {"raw/exiftool_stripped__CanonRaw.cr3", "CR3"},
        {"raw/exiftool_stripped__CanonRaw.crw", "CRW"},
        {"raw/exiftool_stripped__DNG.dng", "TIF"},
        {"raw/exiftool_stripped__FujiFilm.raf", "RAF"},
        {"raw/exiftool_stripped__Minolta.mrw", "MRW"},
        {"raw/exiftool_stripped__Nikon.nef", "TIF"},
        {"raw/exiftool_stripped__Panasonic.rw2", "RW2"},
        {"raw/exiftool_stripped__PhaseOne.iiq", "TIF"},
        {"raw/exiftool_stripped__Sigma.x3f", "X3F"},
        {"raw/exiftool_stripped__SigmaDP2.x3f", "X3F"},
        {"video/Canon_PowerShot_S40__MVI_0121.AVI", "AVI"},
        {"video/Canon_PowerShot_S40__MVI_0121.THM", "JPG"},
        {"video/Sony_DSC-P5__DSC00010.MPG", "MPG"},
        {"video/Sony_ILCE-7M3__A7M3.mts", "MTS"},
        {"video/exiftool_stripped__M2TS.mts", "MTS"},
        {"video/exiftool_stripped__QuickTime.mov", "MOV"},
        {"video/exiftool_stripped__RIFF.avi", "AVI"},
        {"video/mei__with-gps.mp4", "MP4"},
        {"video/mei__xmp480qt.mov", "MOV"},
        {"audio/Olympus_C-3000__P1010006.WAV", "WAV"},
        {"audio/alsa__Front_Center.wav", "WAV"},
        {"audio/exiftool_stripped__MP3.mp3", "MP3"},
        {"audio/exiftool_stripped__RIFF.wav", "WAV"},
        {"audio/mei__chirp-3.mp3", "MP3"},
        {"audio/mei__chirp-5-id3.mp3", "MP3"},
    };
    std::vector<std::pair<std::string, std::string>> all(expected.begin(), expected.end());
    for (const auto& entry : std::filesystem::directory_iterator(testDataDir() / "jpeg"))
        all.emplace_back("jpeg/" + entry.path().filename().string(), "JPG");
    for (const auto& [file, ext] : all) {
        auto bytes = readFileBytes(testDataDir() / file);
        ASSERT_FALSE(bytes.empty()) << file;
        bytes.resize(kSector, 0);  // the first sector, as a card holds it
        ByteArrayView view(bytes);
        auto s = findStart(types.get(), view, 0);
        EXPECT_TRUE(s.match) << file;
        EXPECT_EQ(s.ext, ext) << file;
    }
}

// Each camera JPEG laid at a sector boundary between random sectors, followed
// by zeros: no start is recognised inside it, and the end search cuts it at
// the last byte of its final FF D9, not at the EXIF thumbnail's FF D9.
TEST(CatalogueData, CameraJpegsAreCutExactlyAtTheirEnd) {
    CAMRESCUE_REQUIRE_TESTDATA();
    auto types = shippedCatalogue();
    std::mt19937 rng(2024);
    std::size_t checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testDataDir() / "jpeg")) {
        auto jpeg = readFileBytes(entry.path());
        const auto name = entry.path().filename().string();
        // The JPEG ends with its last FF D9; bytes after it that are not zero
        // (one camera writes a stray FF) are not part of the picture.
        std::size_t end = jpeg.size();
        while (end >= 2 && !(jpeg[end - 2] == 0xFF && jpeg[end - 1] == 0xD9)) --end;
        ASSERT_GE(end, 2u) << name;
        if (std::any_of(jpeg.begin() + static_cast<std::ptrdiff_t>(end), jpeg.end(), [](auto b) { return b != 0; }))
            jpeg.resize(end);

        const std::size_t before = 3 * kSector;
        const std::size_t sectors = (jpeg.size() + kSector - 1) / kSector;
        std::vector<std::uint8_t> card(before + (sectors + 2) * kSector, 0);
        ByteArrayView view(card);
        for (std::size_t s = 0; s < before; s += kSector) {
            do {  // random sectors that do not themselves look like a start
                for (std::size_t i = s; i < s + kSector; ++i) card[i] = static_cast<std::uint8_t>(rng());
            } while (findStart(types.get(), view, static_cast<LONG>(s)).match);
        }
        std::copy(jpeg.begin(), jpeg.end(), card.begin() + static_cast<std::ptrdiff_t>(before));

        auto start = findStart(types.get(), view, static_cast<LONG>(before));
        ASSERT_TRUE(start.match) << name;
        ASSERT_EQ(start.ext, "JPG") << name;
        LONG endPoint = -1;
        bool found = false;
        for (std::size_t pos = before; pos < card.size() && !found; pos += kSector) {
            if (pos > before) {
                auto inner = findStart(types.get(), view, static_cast<LONG>(pos));
                EXPECT_FALSE(inner.match) << name << ": a start (" << inner.ext << ") inside the file at "
                                          << pos - before;
            }
            VARIANT_BOOL m = VARIANT_FALSE;
            ASSERT_EQ(start.sig->MatchesEnd(view.variant(), static_cast<LONG>(pos), static_cast<LONG>(pos - before),
                                            &endPoint, &m),
                      S_OK);
            found = m != 0;
        }
        ASSERT_TRUE(found) << name;
        if (name == "Nikon_D90__DSC_0003.JPG" || name == "Nikon_D3100__DSC_0008.JPG") {
            // These two pad their embedded preview picture with zeros to a
            // sector end: its FF D9 passes the tail check exactly like a
            // file's end, so the cut stops after the preview. (The first
            // FF D9 that passes the check; nothing in the bytes tells them apart.)
            std::size_t early = 0;
            for (std::size_t i = 1; i < end && !early; ++i) {
                if (jpeg[i - 1] != 0xFF || jpeg[i] != 0xD9) continue;
                const std::size_t sectorEnd = (i / kSector + 1) * kSector;
                if (std::all_of(jpeg.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                jpeg.begin() + static_cast<std::ptrdiff_t>(std::min(sectorEnd, jpeg.size())),
                                [](auto b) { return b == 0; }))
                    early = i;
            }
            EXPECT_EQ(static_cast<std::size_t>(endPoint), before + early) << name;
            EXPECT_LT(early, end - 1) << name;
        } else {
            EXPECT_EQ(static_cast<std::size_t>(endPoint), before + end - 1) << name;
        }
        ++checked;
    }
    EXPECT_GE(checked, 20u);
}

// Printing the built catalogue and building the text again gives the same bytes.
TEST(CatalogueData, ToolRoundTripIsExact) {
    TempDir dir;
    const auto tool = (binDir() / "sigcat-catalogue").string();
    const auto kqz = (binDir() / "settings.kqz").string();
    std::string text;
    ASSERT_EQ(runCommand("'" + tool + "' print '" + kqz + "'", &text), 0);
    EXPECT_NE(text.find("type JPG"), std::string::npos);
    {
        std::ofstream out(dir / "printed.txt");
        out << text;
    }
    ASSERT_EQ(runCommand("'" + tool + "' build '" + (dir / "printed.txt").string() + "' '" +
                         (dir / "again.kqz").string() + "'"),
              0);
    EXPECT_EQ(readFileBytes(dir / "again.kqz"), readFileBytes(kqz));

    // Raw entries, odd texts and a category outside 1..4 survive too.
    {
        std::ofstream out(dir / "odd.txt");
        out << "type \"a\\\"\\x01\"\n  description \"caf\\xE9 \\\\ x\"\n  category 77\n  search no\n"
               "  signature {0200} xx 00 \"AB\"\n    content -4 01 xx\n    end {FFFF} 01\n    filesize 9\n"
               "  signature\n    fixed 100\n";
    }
    ASSERT_EQ(runCommand("'" + tool + "' build '" + (dir / "odd.txt").string() + "' '" + (dir / "odd.kqz").string() + "'"), 0);
    std::string printed;
    ASSERT_EQ(runCommand("'" + tool + "' print '" + (dir / "odd.kqz").string() + "'", &printed), 0);
    {
        std::ofstream out(dir / "odd2.txt");
        out << printed;
    }
    ASSERT_EQ(runCommand("'" + tool + "' build '" + (dir / "odd2.txt").string() + "' '" + (dir / "odd2.kqz").string() + "'"), 0);
    EXPECT_EQ(readFileBytes(dir / "odd2.kqz"), readFileBytes(dir / "odd.kqz"));
    EXPECT_NE(printed.find("{0200}"), std::string::npos) << printed;
    EXPECT_NE(printed.find("category 77"), std::string::npos) << printed;

    // Mistakes in the source are reported with their line.
    {
        std::ofstream out(dir / "bad.txt");
        out << "type JPG\n  signature FF D\n";
    }
    std::string err;
    EXPECT_NE(runCommand("'" + tool + "' build '" + (dir / "bad.txt").string() + "' '" + (dir / "bad.kqz").string() + "' 2>&1", &err), 0);
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.kqz"));
}
