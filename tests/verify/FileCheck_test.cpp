// The check of saved files on real camera files and on cut and corrupted
// copies of them: whole files are never called damaged, and each kind of
// damage is told for what it is.

#include "support/TestSupport.h"

#include "camrescue/verify/FileCheck.h"
#include "camrescue/verify/Previews.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace camrescue::verify {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::TempDir;
using test::testDataDir;
using test::writeFileBytes;

// Runs CheckFile over real camera files and over copies of them spoiled on purpose, and compares
// the status, problem, detail, offset and digest it returns. filesIn picks the sources and spoil
// damages a copy in memory; the result is then written into the test's own TempDir, because
// CheckFile takes a path. No state passes from one test to another. The tests on camera files
// start with CAMRESCUE_REQUIRE_TESTDATA, while the PNG, unknown type and digest tests make their
// own files. Offsets and damage are counted in sectors of kSector bytes from the start of the
// file.
constexpr std::size_t kSector = 512;

std::string describe(const FileCheck& c) {
    return std::string(StatusName(c.status)) + " kind=" + c.kind + " problem=" + c.problem + " detail=" + c.detail;
}

// Looks at one folder without going into subfolders; the filter sees the bare file name. The
// result is sorted because directory_iterator promises no order, and failures should be listed
// alike on each run.
std::vector<fs::path> filesIn(const std::string& folder, const std::function<bool(const std::string&)>& wanted) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(testDataDir() / folder)) {
        if (e.is_regular_file() && wanted(e.path().filename().string())) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Searching backwards from position 0 can match only at the very start, so this is a test for a
// prefix: a name with these letters further on is kept.
bool notStripped(const std::string& name) { return name.rfind("exiftool_stripped__", 0) != 0; }

TEST(FileCheck, RealCameraFilesAreWhole) {
    CAMRESCUE_REQUIRE_TESTDATA();
    // The exiftool files have their picture data removed: they are not whole raws or videos.
    std::vector<fs::path> files = filesIn("jpeg", [](const std::string&) { return true; });
    for (const char* folder : {"raw", "video", "audio"})
        for (const fs::path& p : filesIn(folder, notStripped)) files.push_back(p);
    // With few files or none the loop below would prove little and still pass, so at least 31 are
    // required.
    ASSERT_GT(files.size(), 30u);
    int whole = 0;
    for (const fs::path& p : files) {
        const FileCheck c = CheckFile(p.string());
        EXPECT_NE(c.status, CheckStatus::Damaged) << p.filename() << ": " << describe(c);
        if (c.kind == "jpeg") EXPECT_EQ(c.status, CheckStatus::Whole) << p.filename() << ": " << describe(c);
        // An Unchecked result gets past the Damaged test above, so this is what catches a file of
        // a type that no check knows.
        if (c.status != CheckStatus::Whole) ADD_FAILURE() << p.filename() << ": " << describe(c);
        whole += c.status == CheckStatus::Whole;
        EXPECT_EQ(c.size, static_cast<std::int64_t>(fs::file_size(p)));
        EXPECT_EQ(c.digest.size(), 16u);
    }
    // Every real file here has a check that knows it.
    EXPECT_EQ(whole, static_cast<int>(files.size()));
}

// The ways a saved file goes wrong on a card.
enum class Cut { Half, ZeroSector, ForeignSector, LastEighth };

// Takes its bytes by value, so the caller can spoil the same original again in another way. The
// bytes must hold at least one sector for ZeroSector and ForeignSector, which write kSector bytes
// at the middle. The other file is read for ForeignSector alone; the remaining cuts accept an
// empty one.
std::vector<std::uint8_t> spoil(std::vector<std::uint8_t> bytes, Cut cut, const std::vector<std::uint8_t>& other) {
    // Rounds the half down to the start of a sector: 10000 bytes give 5000, which is 9 whole
    // sectors, so middle is 4608.
    const std::size_t middle = (bytes.size() / 2) / kSector * kSector;
    switch (cut) {
        case Cut::Half: bytes.resize(middle); break;
        // This cut does not fall on a sector edge: 10000 bytes become 8750, which ends inside the
        // 18th sector.
        case Cut::LastEighth: bytes.resize(bytes.size() - bytes.size() / 8); break;
        case Cut::ZeroSector: std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(middle), kSector, 0); break;
        case Cut::ForeignSector: {
            // A sector from the middle of another file of the same type.
            const std::size_t from = (other.size() / 2) / kSector * kSector + kSector;
            // The source lies one sector past the other file's own middle: with 10000 bytes there,
            // 5120 to 5631 are copied. An other file of 2048 bytes or more has room for that. The
            // length of the spoiled file does not change, so only its content can give the damage
            // away.
            std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(from), kSector,
                        bytes.begin() + static_cast<std::ptrdiff_t>(middle));
            break;
        }
    }
    return bytes;
}

const char* cutName(Cut c) {
    switch (c) {
        case Cut::Half: return "cut at half";
        case Cut::ZeroSector: return "a sector of zeros";
        case Cut::ForeignSector: return "another file's sector";
        case Cut::LastEighth: return "last eighth missing";
    }
    // Reached only by a value outside the enumerators; it gives the function a result on that path
    // too.
    return "";
}

TEST(FileCheck, EveryCameraJpegSpoiledIsDamaged) {
    CAMRESCUE_REQUIRE_TESTDATA();
    TempDir dir;
    const std::vector<fs::path> jpegs = filesIn("jpeg", [](const std::string&) { return true; });
    const std::vector<std::uint8_t> other = readFileBytes(testDataDir() / "jpeg" / "Nikon_D90__DSC_0003.JPG");
    const std::vector<std::uint8_t> other2 = readFileBytes(testDataDir() / "jpeg" / "Canon_EOS_RP___MG_0635.JPG");
    for (const fs::path& p : jpegs) {
        const std::vector<std::uint8_t> bytes = readFileBytes(p);
        for (Cut cut : {Cut::Half, Cut::ZeroSector, Cut::ForeignSector}) {
            const fs::path spoiled = dir / ("spoiled.jpg");
            // The Nikon picture gets its sector from the Canon one and the rest get theirs from
            // the Nikon, so no file is spoiled with its own bytes. The same spoiled.jpg is
            // overwritten in each round.
            writeFileBytes(spoiled, spoil(bytes, cut, p.filename() == "Nikon_D90__DSC_0003.JPG" ? other2 : other));
            const FileCheck c = CheckFile(spoiled.string());
            EXPECT_EQ(c.status, CheckStatus::Damaged) << p.filename() << ", " << cutName(cut) << ": " << describe(c);
            if (cut == Cut::Half) {
                EXPECT_EQ(c.problem, "truncated") << p.filename() << ": " << describe(c);
                // For a truncated file the offset is where the bytes stop, the same rounded half
                // that spoil cut at: 4608 for an original of 10000 bytes.
                EXPECT_EQ(c.offset, static_cast<std::int64_t>((bytes.size() / 2) / kSector * kSector));
            }
        }
    }
}

TEST(FileCheck, CutJpegSaysHowMuchOfThePictureDecoded) {
    CAMRESCUE_REQUIRE_TESTDATA();
    TempDir dir;
    // A baseline picture with its thumbnail at the front: half its bytes hold
    // roughly half its rows.
    std::vector<std::uint8_t> bytes = readFileBytes(testDataDir() / "jpeg" / "GoPro_Hero7Black__GOPR8511.JPG");
    bytes.resize(bytes.size() / 2);
    writeFileBytes(dir / "half.jpg", bytes);
    const FileCheck c = CheckFile((dir / "half.jpg").string());
    ASSERT_EQ(c.status, CheckStatus::Damaged) << describe(c);
    // The decoded share is a fraction of 1. The bounds are wide because headers and thumbnail take
    // up bytes, and rows with more detail take more than plain ones.
    EXPECT_GT(c.decoded, 0.25);
    EXPECT_LT(c.decoded, 0.75);
    EXPECT_NE(c.detail.find("%"), std::string::npos) << c.detail;
}

struct SpoiledCase {
    const char* file;      // below the test data
    Cut cut;
    const char* problem;   // expected, "" for any damage
};

TEST(FileCheck, SpoiledRawsVideosAndAudioAreDamaged) {
    CAMRESCUE_REQUIRE_TESTDATA();
    const SpoiledCase cases[] = {
        {"raw/Canon_PowerShot_G2__CRW_0305.CRW", Cut::Half, "truncated"},
        {"raw/Canon_PowerShot_G2__CRW_0305.CRW", Cut::LastEighth, "truncated"},
        {"raw/Kodak_DC120__P003913.KDC", Cut::LastEighth, "truncated"},
        {"raw/Kodak_DC50__DC0010S.KDC", Cut::LastEighth, "truncated"},
        {"video/mei__with-gps.mp4", Cut::Half, ""},
        {"video/mei__xmp480qt.mov", Cut::Half, ""},
        {"video/Canon_PowerShot_S40__MVI_0121.AVI", Cut::Half, "truncated"},
        {"video/Sony_DSC-P5__DSC00010.MPG", Cut::Half, ""},
        {"audio/Olympus_C-3000__P1010006.WAV", Cut::Half, "truncated"},
        {"audio/alsa__Front_Center.wav", Cut::Half, "truncated"},
    };
    TempDir dir;
    for (const SpoiledCase& k : cases) {
        const fs::path source = testDataDir() / k.file;
        // The extension is kept because the name has a part in choosing the check: further down,
        // plain text named text.jpg is Damaged, while notes.xyz is an unknown type.
        const fs::path spoiled = dir / ("spoiled" + source.extension().string());
        // The empty other file is allowed only while the table has no ForeignSector case, which
        // would copy from past its end.
        writeFileBytes(spoiled, spoil(readFileBytes(source), k.cut, {}));
        const FileCheck c = CheckFile(spoiled.string());
        EXPECT_EQ(c.status, CheckStatus::Damaged) << k.file << ", " << cutName(k.cut) << ": " << describe(c);
        if (*k.problem) {
            EXPECT_EQ(c.problem, k.problem) << k.file << ", " << cutName(k.cut) << ": " << describe(c);
        }
        EXPECT_FALSE(c.detail.empty());
    }
}

// Damage inside the frames of a clip or a recording, which its container
// does not show: the decoders (and the picture check, for Motion-JPEG
// frames) find it, and say which depth they went to. Bytes behind a file's
// own end are no damage.
TEST(FileCheck, DamageInsideFramesAndSoundIsFoundAndBytesBehindTheEndAreNot) {
    CAMRESCUE_REQUIRE_TESTDATA();
    struct Case {
        const char* file;
        std::size_t zeroAt;     // 4 KiB of zeros here; 0: none
        std::size_t appended;   // bytes of another file behind it
        CheckStatus expected;
    } cases[] = {
        {"video/Canon_PowerShot_S40__MVI_0121.AVI", 118784, 0, CheckStatus::Damaged},   // Motion-JPEG
        {"video/mei__with-gps.mp4", 68096, 0, CheckStatus::Damaged},                    // H.264
        {"video/mei__xmp480qt.mov", 40960, 0, CheckStatus::Damaged},
        {"video/Sony_ILCE-7M3__A7M3.mts", 240640, 0, CheckStatus::Damaged},             // AVCHD
        {"video/Sony_DSC-P5__DSC00010.MPG", 50176, 0, CheckStatus::Damaged},            // MPEG-1
        {"video/Sony_DSC-P5__DSC00010.MPG", 0, 20000, CheckStatus::Whole},
        {"video/Sony_ILCE-7M3__A7M3.mts", 0, 20001, CheckStatus::Whole},
        {"video/Canon_PowerShot_S40__MVI_0121.AVI", 0, 20000, CheckStatus::Whole},
        {"raw/Canon_PowerShot_G2__CRW_0305.CRW", 0, 20000, CheckStatus::Whole},
        {"audio/mei__chirp-5-id3.mp3", 512, 0, CheckStatus::Damaged},
        // Its frames after byte 1024 are zeros: fewer than its Info frame counts.
        {"audio/mei__chirp-3.mp3", 1024, 0, CheckStatus::Damaged},
        {"audio/mei__chirp-3.mp3", 0, 20000, CheckStatus::Whole},
    };
    const std::vector<std::uint8_t> other = readFileBytes(testDataDir() / "jpeg" / "Nikon_D90__DSC_0003.JPG");
    TempDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.file) + (k.zeroAt ? " zeroed" : " appended"));
        std::vector<std::uint8_t> bytes = readFileBytes(testDataDir() / k.file);
        ASSERT_GT(bytes.size(), k.zeroAt);
        if (k.zeroAt) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(k.zeroAt), std::min<std::size_t>(4096, bytes.size() - k.zeroAt), 0);
        bytes.insert(bytes.end(), other.begin() + 5000, other.begin() + 5000 + static_cast<std::ptrdiff_t>(k.appended));
        const fs::path copy = dir / ("copy" + fs::path(k.file).extension().string());
        writeFileBytes(copy, bytes);
        const FileCheck c = CheckFile(copy.string());
        EXPECT_EQ(c.status, k.expected) << describe(c);
        if (c.status == CheckStatus::Damaged) EXPECT_NE(c.problem, "truncated") << describe(c);
        if (c.kind == "video" || c.kind == "audio") EXPECT_FALSE(c.depth.empty()) << describe(c);
    }
    // The depth is what was asked for.
    const fs::path clip = testDataDir() / "video" / "mei__with-gps.mp4";
    EXPECT_EQ(CheckFile(clip.string()).depth, "full");
    SetCheckDepth(CheckDepth::KeyFrames);
    const FileCheck fast = CheckFile(clip.string());
    SetCheckDepth(CheckDepth::Full);
    EXPECT_EQ(fast.status, CheckStatus::Whole) << describe(fast);
    EXPECT_EQ(fast.depth, "key_frames");
}

// Where corrupt picture data lies is said only near the damage: after a
// restart marker the decoder found again, within one interval; without
// restart markers no byte is named. The same for a thumbnail or preview
// inside the file (early and late in it): where in it, or no byte.
TEST(FileCheck, TheByteNamedForCorruptPictureDataLiesNearTheDamageOrNoneIs) {
    CAMRESCUE_REQUIRE_TESTDATA();
    TempDir dir;
    int named = 0;
    for (const fs::path& p : filesIn("jpeg", [](const std::string&) { return true; })) {
        for (const int tenths : {1, 2, 6, 9}) {
            std::vector<std::uint8_t> bytes = readFileBytes(p);
            const std::size_t at = (bytes.size() * static_cast<std::size_t>(tenths) / 10) / kSector * kSector;
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kSector, 0);
            writeFileBytes(dir / "zeroed.jpg", bytes);
            const FileCheck c = CheckFile((dir / "zeroed.jpg").string());
            if (c.status != CheckStatus::Damaged || c.offset < 0) continue;
            ++named;
            EXPECT_LE(std::abs(c.offset - static_cast<std::int64_t>(at)), 16 << 10)
                << p.filename() << " zeroed at " << at << ": " << describe(c);
        }
    }
    EXPECT_GT(named, 0);
}

TEST(FileCheck, Mp4WithItsMediaDataCutIsDamagedByItsIndex) {
    CAMRESCUE_REQUIRE_TESTDATA();
    std::vector<std::uint8_t> bytes = readFileBytes(testDataDir() / "video" / "mei__with-gps.mp4");
    // Find the mdat box and cut the file in its middle, keeping everything before it.
    const std::string text(bytes.begin(), bytes.end());
    // This finds the first place where the four letters stand and parses no boxes. They follow the
    // box's 4-byte size field, a difference that does not matter for a cut in the middle.
    const std::size_t mdat = text.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    const std::size_t moov = text.find("moov");
    ASSERT_NE(moov, std::string::npos);
    TempDir dir;
    // Either order of the two boxes is handled, as the cut leaves different evidence: here the
    // index survives, in the other branch it is lost with the tail.
    if (moov < mdat) {  // NOLINT
        // The index comes first: it points past the shortened file.
        bytes.resize(mdat + (bytes.size() - mdat) / 2);
        writeFileBytes(dir / "cut.mp4", bytes);
        const FileCheck c = CheckFile((dir / "cut.mp4").string());
        EXPECT_EQ(c.status, CheckStatus::Damaged) << describe(c);
    } else {
        // With mdat at 1000 and moov at 9000 the file ends at 5000, inside the media data and
        // before the index.
        bytes.resize(mdat + (moov - mdat) / 2);
        writeFileBytes(dir / "cut.mp4", bytes);
        const FileCheck c = CheckFile((dir / "cut.mp4").string());
        EXPECT_EQ(c.status, CheckStatus::Damaged) << describe(c);
        EXPECT_EQ(c.problem, "truncated") << describe(c);
    }
}

TEST(FileCheck, PngChunksAreCheckedByTheirCrc) {
    if (test::runCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "python3-pil is not installed";
    TempDir dir;
    const fs::path png = dir / "drawn.png";
    ASSERT_EQ(test::runCommand("/usr/bin/python3 -c \"from PIL import Image, ImageDraw; im = Image.new('RGB', (400, 300), 'white'); "
                               "d = ImageDraw.Draw(im); [d.line((0, i, 400, 300 - i), fill=(i % 256, 40, 90)) for i in range(0, 300, 3)]; "
                               "im.save('" + png.string() + "', compress_level=1)\""),
              0);
    EXPECT_EQ(CheckFile(png.string()).status, CheckStatus::Whole);
    const std::vector<std::uint8_t> bytes = readFileBytes(png);
    // Above 1536 bytes the middle sector lies clear of the PNG signature and header at the front
    // and of the file's end, so zeroing it hits picture data. The light compression above helps
    // the file reach that size.
    ASSERT_GT(bytes.size(), 3 * kSector);
    struct {
        Cut cut;
        const char* problem;
    } cases[] = {{Cut::Half, "truncated"}, {Cut::ZeroSector, "corrupt"}};
    for (const auto& k : cases) {
        writeFileBytes(dir / "spoiled.png", spoil(bytes, k.cut, {}));
        const FileCheck c = CheckFile((dir / "spoiled.png").string());
        EXPECT_EQ(c.status, CheckStatus::Damaged) << cutName(k.cut) << ": " << describe(c);
        EXPECT_EQ(c.problem, k.problem) << cutName(k.cut) << ": " << describe(c);
    }
}

TEST(FileCheck, UnreadableSectorsMakeAFileDamagedWhateverItHolds) {
    CAMRESCUE_REQUIRE_TESTDATA();
    // The first test expects the files of this folder to be whole, so the count of 3 unreadable
    // sectors alone has to make this one damaged.
    const FileCheck c = CheckFile((testDataDir() / "jpeg" / "HP_C200__DSC00001.JPG").string(), 3);
    EXPECT_EQ(c.status, CheckStatus::Damaged);
    EXPECT_EQ(c.problem, "unreadable_sectors");
    EXPECT_NE(c.detail.find("3 sector"), std::string::npos) << c.detail;
}

TEST(FileCheck, FilesNoCheckKnowsOrThatAreMissingAreUnchecked) {
    TempDir dir;
    writeFileBytes(dir / "notes.xyz", {1, 2, 3});
    const FileCheck unknown = CheckFile((dir / "notes.xyz").string());
    EXPECT_EQ(unknown.status, CheckStatus::Unchecked);
    EXPECT_EQ(unknown.problem, "unknown_type");
    // A file that cannot be opened is Unchecked and not Damaged, since there are no bytes to
    // judge.
    const FileCheck missing = CheckFile((dir / "gone.jpg").string());
    EXPECT_EQ(missing.status, CheckStatus::Unchecked);
    EXPECT_EQ(missing.problem, "unreadable");
    // Not a JPEG at all under a JPEG's name: damaged, with the decoder's reason.
    writeFileBytes(dir / "text.jpg", std::vector<std::uint8_t>(2000, 'a'));
    EXPECT_EQ(CheckFile((dir / "text.jpg").string()).status, CheckStatus::Damaged);
}

TEST(FileCheck, SameBytesGiveTheSameDigest) {
    TempDir dir;
    std::vector<std::uint8_t> a(5000, 7), b(5000, 7), c(5000, 7);
    // One byte far from the start differs, so a digest of the first sectors alone would fail here.
    // The equal pair has different names, so the name must not enter the digest.
    c[4000] = 8;
    writeFileBytes(dir / "a.bin", a);
    writeFileBytes(dir / "b.bin", b);
    writeFileBytes(dir / "c.bin", c);
    EXPECT_EQ(CheckFile((dir / "a.bin").string()).digest, CheckFile((dir / "b.bin").string()).digest);
    EXPECT_NE(CheckFile((dir / "a.bin").string()).digest, CheckFile((dir / "c.bin").string()).digest);
}

// The playing time on a sound's or clip's thumbnail: a sound shorter than a
// second is not "0:00".
TEST(PlayingTime, ShortSoundsShowTheirTenths) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0.13, "0:00.1"}, {0.04, "0:00.1"}, {0.9, "0:00.9"}, {0.97, "0:01"}, {4.0, "0:04"}, {65, "1:05"},
                 {43509, "12:05:09"}, {0, "0:00"}};
    for (const auto& c : cases) EXPECT_EQ(DurationText(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace camrescue::verify
