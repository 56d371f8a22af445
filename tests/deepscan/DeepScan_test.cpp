// The Deep Scan over raw images: where files are cut, numbering, Stop, and
// unreadable sectors.

#include "support/FatTestSupport.h"
#include "support/DriveCard.h"

#include "camrescue/fat/BootSector.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/deepscan/DeepScan.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/wizard/filedet.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <random>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t S = 512;

// JPEG-like bytes: a start, filler without any 0xFF, and (optionally) an end.
std::vector<std::uint8_t> jpeg(std::size_t size, bool withEnd = true, std::uint8_t fill = 0x20) {
    std::vector<std::uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(fill + i % 90);
    b[0] = 0xFF; b[1] = 0xD8; b[2] = 0xFF; b[3] = 0xE0;
    if (withEnd) { b[size - 2] = 0xFF; b[size - 1] = 0xD9; }
    return b;
}

std::vector<std::uint8_t> cr2Start(std::size_t size) {
    std::vector<std::uint8_t> b(size, 0x33);
    const std::uint8_t start[] = {'I', 'I', 0x2A, 0x00, 0x10, 0x00, 0x00, 0x00, 'C', 'R', 0x02, 0x00};
    std::copy(std::begin(start), std::end(start), b.begin());
    return b;
}

// A raw image of `sectors` zero sectors with files laid at sector numbers.
struct RawImage {
    std::vector<std::uint8_t> bytes;
    explicit RawImage(std::size_t sectors) : bytes(sectors * S, 0) {}
    void put(std::size_t sector, const std::vector<std::uint8_t>& data) {
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sector * S));
    }
};

}  // namespace

class DeepScanTest : public FatEngineTest {
protected:
    void SetUp() override {
        FatEngineTest::SetUp();
        if (IsSkipped()) return;
        ReleaseFileTypes();
        LoadFileTypes(binDir().string());
        LoadRecoveryWizardTexts(texts, "English");
        folder = dest + "My Recovered Device/Deep Scan/";
        fs::create_directories(dest + "My Recovered Device");
    }

    DeepScanResult scan(const RawImage& image, int sectorsAtOnce = 4000, int retries = 2, const std::string& extra = "",
                        const std::vector<SavedExtent>& alreadySaved = {}) {
        const fs::path path = tmp / "raw.img";
        writeFileBytes(path, image.bytes);
        useDrives("E=" + path.string() + ",removable" + extra);
        DeepScanSettings s;
        s.drive = 5;
        s.device = DriveCard();
        s.bytesPerSector = S;
        s.totalSectors = static_cast<std::int32_t>(image.bytes.size() / S);
        s.sectorsAtOnce = sectorsAtOnce;
        s.retryCount = retries;
        s.deepScanFolder = folder;
        s.alreadySaved = alreadySaved;
        view.setFileCount(0);
        DeepScan deep(s, FileTypesCatalogue(), texts, view, stopFlag, counter);
        std::int32_t found = 0;
        return deep.RunDeepScan(found);
    }

    std::vector<std::uint8_t> out(const std::string& name) { return readFileBytes(folder + name); }
    std::vector<std::string> names() {
        std::vector<std::string> n;
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().filename() != kDeepScanPositionName) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }

    RecoveryWizardTexts texts;
    RecoveryView view;
    bool stopFlag = false;
    std::int64_t counter = 0;
    std::string folder;
};

TEST_F(DeepScanTest, FilesAreCutAtTheirEndAndAtTheNextStart) {
    RawImage img(40);
    const auto a = jpeg(1100);            // ends in its third sector
    const auto b = jpeg(2000, false);     // never ends: cut at the next start
    const auto c = jpeg(700);
    img.put(0, a);
    img.put(3, b);                        // sectors 3..7, the next start at 8
    img.put(8, c);
    const DeepScanResult r = scan(img);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.found, 3);
    EXPECT_EQ(names(), (std::vector<std::string>{"00001.JPG", "00002.JPG", "00003.JPG"}));
    EXPECT_EQ(out("00001.JPG"), a);
    auto bCut = b;
    bCut.resize(5 * S, 0);                // to the end of the sector before the next start
    EXPECT_EQ(out("00002.JPG"), bCut);
    EXPECT_EQ(out("00003.JPG"), c);
    ASSERT_FALSE(scripted.boxes.empty());
    EXPECT_EQ(scripted.boxes.back().text, texts.line(68) + " 3 " + texts.line(69));
    EXPECT_EQ(scripted.boxes.back().title, texts.line(49));
}

TEST_F(DeepScanTest, AFileAcrossChunksIsOneFileAndAnEndlessFormatRunsToTheNextStart) {
    RawImage img(64);
    const auto a = jpeg(5000);            // sectors 2..11, chunks of 4 sectors
    img.put(2, a);
    const auto raw1 = cr2Start(1000);
    img.put(20, raw1);                    // runs to sector 39
    img.put(40, cr2Start(600));           // runs to the drive's end
    const DeepScanResult r = scan(img, 4);
    EXPECT_EQ(r.found, 3);
    EXPECT_EQ(out("00001.JPG"), a);
    auto first = raw1;
    first.resize(20 * S, 0);
    EXPECT_EQ(out("00002.CR2"), first);
    EXPECT_EQ(out("00003.CR2").size(), 24 * S);
}

TEST_F(DeepScanTest, AFileWithoutEndStopsAtAMegabyteOfBlankSectors) {
    // 0x00 (erased) and 0xFF (never written) sectors end it alike; shorter
    // blank runs inside a file do not.
    for (const std::uint8_t blank : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        SCOPED_TRACE(int{blank});
        fs::remove_all(folder);
        counter = 0;
        RawImage img(6000);
        std::fill(img.bytes.begin(), img.bytes.end(), blank);
        auto a = jpeg(3000, false);                    // no end: sectors 10..15
        std::fill(a.begin() + 1536, a.begin() + 2048, blank);   // one blank sector inside
        img.put(10, a);
        img.put(5000, jpeg(900));
        const DeepScanResult r = scan(img);
        EXPECT_EQ(r.found, 2);
        auto whole = a;
        whole.resize(6 * S, blank);                    // its last sector's blank tail stays
        EXPECT_EQ(out("00001.JPG"), whole) << "cut at the blank run, not at the next start 2.5 MB on";
        EXPECT_GE(out("00002.JPG").size(), 900u);
    }
}

TEST_F(DeepScanTest, StopLeavesTheOpenFilePartialAndUncounted) {
    RawImage img(4000);
    img.put(0, jpeg(900));
    img.put(4, jpeg(1500000, false, 0x30));       // long, no end: open when Stop comes
    int pumps = 0;
    scripted.onPump = [&](int) {
        if (++pumps == 200) stopFlag = true;
    };
    const DeepScanResult r = scan(img, 16);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"00001.JPG", "00002.partial.JPG"}));
    EXPECT_TRUE(fs::exists(folder + kDeepScanPositionName)) << "where to continue is kept";
    // A stopped scan says so, in its title too.
    EXPECT_EQ(scripted.boxes.back().text,
              "The Deep Scan was stopped before it reached the end of the card. Start the recovery again with the same card and result folder to continue it where it stopped.\r\n\r\n" + texts.line(68) + " 1 " + texts.line(69));
    EXPECT_EQ(scripted.boxes.back().title, "Deep Scan Stopped");
}

TEST_F(DeepScanTest, NumberingSkipsExistingFilesAndNeverOverwrites) {
    fs::create_directories(folder);
    writeFileBytes(folder + "00002.JPG", {1, 2, 3});
    RawImage img(20);
    img.put(0, jpeg(600));
    img.put(5, jpeg(600, true, 0x30));
    img.put(10, jpeg(600, true, 0x40));
    scan(img);
    EXPECT_EQ(names(), (std::vector<std::string>{"00001.JPG", "00002.JPG", "00003.JPG", "00004.JPG"}));
    EXPECT_EQ(out("00002.JPG"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(out("00004.JPG"), jpeg(600, true, 0x40));
}

TEST_F(DeepScanTest, StopKeepsWhatWasFound) {
    RawImage img(4000);
    for (std::size_t s = 0; s < 4000; s += 4) img.put(s, jpeg(1500, true, static_cast<std::uint8_t>(0x20 + s % 50)));
    scripted.onPump = [&](int n) {
        if (n == 40) stopFlag = true;
    };
    const DeepScanResult r = scan(img, 64);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.completed);
    EXPECT_GT(r.found, 0);
    EXPECT_LT(r.found, 1000);
    EXPECT_EQ(static_cast<std::int64_t>(names().size()), r.found);
    EXPECT_EQ(scripted.boxes.back().text, "The Deep Scan was stopped before it reached the end of the card. Start the recovery again with the same card and result folder to continue it where it stopped.\r\n\r\n" +
                                              texts.line(68) + " " + std::to_string(r.found) + " " + texts.line(69));
}

TEST_F(DeepScanTest, UnreadableSectorsAreSkippedAndTheScanGoesOn) {
    RawImage img(100);
    const auto a = jpeg(800);
    const auto b = jpeg(900, true, 0x50);
    img.put(0, a);
    img.put(60, b);
    const DeepScanResult r = scan(img, 16, 2, ",bad=30-31");
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.found, 2);
    EXPECT_EQ(r.unreadableSectors, 2);
    EXPECT_GE(r.readErrors, 5);   // the chunk, then two attempts for each bad sector
    EXPECT_EQ(out("00002.JPG"), b);
    EXPECT_EQ(view.readErrors, r.readErrors);
    EXPECT_NE(scripted.boxes.back().text.find("2 " + texts.line(54)), std::string::npos);
}

TEST_F(DeepScanTest, ADriveThatCannotBeReadAtAllEndsWithTheWarning) {
    RawImage img(50);
    img.put(0, jpeg(800));
    const DeepScanResult r = scan(img, 16, 1, ",bad=0-49");
    EXPECT_EQ(r.found, 0);
    ASSERT_GE(scripted.boxes.size(), 2u);
    EXPECT_EQ(scripted.boxes[scripted.boxes.size() - 2].text, texts.line(43));
    // The summary says no file was found and how many sectors could not be read.
    EXPECT_EQ(scripted.boxes.back().text, texts.line(68) + " 0 " + texts.line(69) + "\r\n\r\n16 " + texts.line(54));
}

namespace {

// A JPEG grown by a comment segment after its start so that its size leaves
// `rest` bytes in its last sector (1: the FF D9 split across two sectors;
// 0: the file ends on a sector boundary).
std::vector<std::uint8_t> jpegWithLastSectorBytes(std::vector<std::uint8_t> file, std::size_t rest) {
    std::size_t pad = (rest + S - file.size() % S) % S;
    if (pad < 4) pad += S;
    const std::size_t len = pad - 2;   // the segment's length field counts itself
    std::vector<std::uint8_t> com = {0xFF, 0xFE, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
    com.resize(pad, 'c');
    file.insert(file.begin() + 2, com.begin(), com.end());
    return file;
}

}  // namespace

TEST_F(DeepScanTest, RealCameraFilesOnACardOfOldDataComeBackWhole) {
    CAMRESCUE_REQUIRE_TESTDATA();
    const auto real = [](const char* p) { return readFileBytes(testDataDir() / p); };
    struct Laid {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Laid> files = {
        {"JPEG with a preview whose FF D9 is followed by zeros", real("jpeg/Nikon_D3100__DSC_0008.JPG")},
        {"JPEG with zero fill after its FF D9", real("jpeg/Sony_SLT-A57___DSC8833.JPG")},
        {"JPEG with a second picture (MPF)", real("jpeg/Canon_EOS_RP___MG_0635.JPG")},
        {"JPEG with an FF after its FF D9", real("jpeg/HP_Photosmart_M627__HPIM3418.JPG")},
        {"JPEG whose FF D9 is split across sectors", jpegWithLastSectorBytes(real("jpeg/Pentax_ist_DL__IMGP6668.JPG"), 1)},
        {"JPEG ending on a sector boundary", jpegWithLastSectorBytes(real("jpeg/Kodak_DC280__DCP_4385.JPG"), 0)},
        {"MJPEG AVI (frames start on sector boundaries)", real("video/Canon_PowerShot_S40__MVI_0121.AVI")},
        {"WAV", real("audio/alsa__Front_Center.wav")},
        {"MPEG program stream", real("video/Sony_DSC-P5__DSC00010.MPG")},
        {"MP4", real("video/mei__with-gps.mp4")},
        {"QuickTime movie", real("video/mei__xmp480qt.mov")},
        {"MP3 with ID3", real("audio/mei__chirp-5-id3.mp3")},
        {"Canon CRW", real("raw/Canon_PowerShot_G2__CRW_0305.CRW")},
    };
    // Old data everywhere: the slack after every file and the gaps between them.
    std::size_t sectors = 16;
    for (const Laid& f : files) sectors += (f.bytes.size() + S - 1) / S + 3;
    RawImage img(sectors);
    std::mt19937 rng(11);
    for (auto& b : img.bytes) b = static_cast<std::uint8_t>(rng() % 200 + 1);   // no FF, never zero
    std::size_t at = 2;
    for (const Laid& f : files) {
        img.put(at, f.bytes);
        at += (f.bytes.size() + S - 1) / S + 3;
    }
    // A WAV whose RIFF size was overwritten: its structure says nothing, so the
    // catalogue's rule cuts it (at the next start, or the drive's end).
    auto broken = real("audio/alsa__Front_Center.wav");
    std::fill(broken.begin() + 4, broken.begin() + 8, 0);
    img.bytes.resize(img.bytes.size() + ((broken.size() + S - 1) / S + 1) * S, 0x55);
    img.put(at, broken);

    const DeepScanResult r = scan(img);
    EXPECT_TRUE(r.completed);
    const std::vector<std::string> got = names();
    ASSERT_EQ(got.size(), files.size() + 1) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::vector<std::uint8_t> carved = out(got[i]);
        EXPECT_EQ(carved.size(), files[i].bytes.size()) << files[i].what << " (" << got[i] << ")";
        EXPECT_TRUE(carved == files[i].bytes) << files[i].what << " (" << got[i] << ")";
    }
    const std::vector<std::uint8_t> fallback = out(got.back());
    EXPECT_EQ(fallback.size(), img.bytes.size() - at * S) << "the broken WAV runs to the drive's end";
    EXPECT_TRUE(std::equal(broken.begin(), broken.end(), fallback.begin()));
}

TEST_F(DeepScanTest, ASoundFileInPiecesEndsWhereAnotherFileStarts) {
    CAMRESCUE_REQUIRE_TESTDATA();
    const auto real = [](const char* p) { return readFileBytes(testDataDir() / p); };
    // A WAV written into a hole of 32 KiB, its next piece elsewhere: a photo
    // follows its first piece. Its RIFF length runs over the photo, which must
    // still come back whole (and the WAV's piece is what is left of it).
    const std::vector<std::uint8_t> wav = real("audio/alsa__Front_Center.wav");
    const std::vector<std::uint8_t> photo = real("jpeg/Kodak_DC280__DCP_4385.JPG");
    const std::vector<std::uint8_t> piece(wav.begin(), wav.begin() + 64 * S);
    RawImage img(2 + 64 + (photo.size() + S - 1) / S + 400);
    std::mt19937 rng(5);
    for (auto& b : img.bytes) b = static_cast<std::uint8_t>(rng() % 200 + 1);   // old data: no FF, never zero
    img.put(2, piece);
    img.put(2 + 64, photo);

    for (const int chunk : {4000, 7}) {   // the photo inside the first chunk, and chunks ending everywhere
        SCOPED_TRACE(chunk);
        fs::remove_all(folder);
        counter = 0;
        const DeepScanResult r = scan(img, chunk);
        EXPECT_TRUE(r.completed);
        const std::vector<std::string> got = names();
        ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(got);
        EXPECT_TRUE(out(got[0]) == piece) << got[0] << " is the WAV's first piece";
        EXPECT_TRUE(out(got[1]) == photo) << got[1] << " is the photo, whole";
    }
}

TEST_F(DeepScanTest, AFileTheFileSystemPassSavedIsPassedOverOnlyWhereItIsTheSameFile) {
    CAMRESCUE_REQUIRE_TESTDATA();
    const auto photo = readFileBytes(testDataDir() / "jpeg/Nikon_D90__DSC_0003.JPG");   // measured by its structure
    const auto other = jpeg(3000);                                                      // no structure: the catalogue's end
    RawImage img(4000);
    img.put(10, photo);
    img.put(2000, other);
    img.put(2100, photo);
    const std::int64_t size = static_cast<std::int64_t>(photo.size());
    struct Case {
        const char* what;
        std::vector<SavedExtent> saved;
        std::int64_t found, passedOver;
    } cases[] = {
        {"nothing saved", {}, 3, 0},
        {"the photo at 10 saved whole", {{10, size, false}}, 2, 1},
        {"a deleted entry of another size at 10: not the same file", {{10, size - 512, false}}, 3, 0},
        {"the photo at 10 saved with a few bytes more in its last sector", {{10, size + 4, false}}, 2, 1},
        {"an entry at 10 reaching into the next sector: not the same file", {{10, size + 512, true}}, 3, 0},
        {"a live file at 2000, whose end only the catalogue knows", {{2000, 3000, true}}, 2, 1},
        {"a deleted file at 2000: the carved one may be another", {{2000, 3000, false}}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        counter = 0;
        const DeepScanResult r = scan(img, 4000, 2, "", c.saved);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.alreadySaved, c.passedOver);
        EXPECT_EQ(static_cast<std::int64_t>(names().size()), c.found);
    }
}

// The scan reads the device it is handed, whatever the drive table holds: an
// in-memory card is scanned like an image, and a reader that stops answering
// (ENODEV from the device, no errno read after it) ends the scan as gone.
namespace {
class GoneAfter final : public ForwardingDevice {
public:
    GoneAfter(std::shared_ptr<Device> inner, int reads) : ForwardingDevice(std::move(inner)), left_(reads) {}
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (left_ <= 0) return {0, ENODEV};
        --left_;
        return ForwardingDevice::readAt(offset, out);
    }

private:
    std::atomic<int> left_;
};
}  // namespace

TEST_F(DeepScanTest, ScansTheDeviceItIsHanded) {
    RawImage img(400);
    const auto a = jpeg(1100), b = jpeg(3000);
    img.put(10, a);
    img.put(300, b);
    const auto memory = std::make_shared<MemoryDevice>(img.bytes);
    struct Case {
        const char* what;
        std::shared_ptr<Device> device;
        bool gone;
        std::vector<std::string> saved;
    };
    const Case cases[] = {
        {"in memory", memory, false, {"00001.JPG", "00002.JPG"}},
        // Chunks of 100 sectors: the first chunk is read, then the reader is gone.
        {"gone after one read", std::make_shared<GoneAfter>(memory, 1), true, {"00001.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        counter = 0;
        useDrives("");   // no drive table entry behind the scan
        DeepScanSettings s;
        s.device = c.device;
        s.bytesPerSector = S;
        s.totalSectors = 400;
        s.sectorsAtOnce = 100;
        s.deepScanFolder = folder;
        s.keepPosition = false;
        view.setFileCount(0);
        DeepScan deep(s, FileTypesCatalogue(), texts, view, stopFlag, counter);
        std::int32_t found = 0;
        const DeepScanResult r = deep.RunDeepScan(found);
        EXPECT_EQ(r.readerGone, c.gone);
        EXPECT_EQ(r.completed, !c.gone);
        EXPECT_EQ(names(), c.saved);
        EXPECT_EQ(out("00001.JPG"), a);
    }
}

// A front end that hands in its own report hears what the scan has to say,
// and the scan shows no box of its own.
TEST_F(DeepScanTest, AHandedInReportHearsWhatTheScanHasToSay) {
    struct Heard final : DeepScanReport {
        std::vector<std::string> events;
        void fileNotWritten(const std::string& path, DeepScanWriteFailure) override { events.push_back("not written " + path); }
        void dataAreaUnreadable() override { events.push_back("data area unreadable"); }
        void finished(const DeepScanResult& r) override { events.push_back("finished " + std::to_string(r.found)); }
        void failed(const EngineError& e, std::uint8_t) override {
            events.push_back("failed " + std::to_string(classicError(e).number()));
        }
    };
    RawImage img(100);
    img.put(5, jpeg(1100));
    struct Case {
        const char* what;
        std::int32_t bytesPerSector;
        std::string heard;
        bool noWriter = false;   // the writer's component is not registered
    };
    const Case cases[] = {{"a whole scan", 512, "finished 1"},
                          {"a sector size it cannot scan", 0, "failed 380"},
                          // Raised on the thread that writes, said by the scan.
                          {"the writer cannot be made", 512, "failed 429", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScopedEnv> emptyRegistry;
        if (c.noWriter) emptyRegistry.emplace("CAMRESCUE_REGISTRY", (tmp.path() / "empty-registry").c_str());
        fs::remove_all(folder);
        scripted.boxes.clear();
        DeepScanSettings s;
        s.device = std::make_shared<MemoryDevice>(img.bytes);
        s.bytesPerSector = c.bytesPerSector;
        s.totalSectors = 100;
        s.sectorsAtOnce = 50;
        s.deepScanFolder = folder;
        s.keepPosition = false;
        Heard heard;
        DeepScan deep(s, FileTypesCatalogue(), texts, view, stopFlag, counter, &heard);
        std::int32_t found = 0;
        deep.RunDeepScan(found);
        EXPECT_EQ(heard.events, std::vector<std::string>{c.heard});
        EXPECT_TRUE(scripted.boxes.empty());
    }
}
