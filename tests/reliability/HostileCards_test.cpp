// Cards crafted to fool the file system pass, through camrescue-cli recover
// as a person runs it: a flipped bit in the boot sector, structures that
// cannot be read, a volume of more than 2^31 sectors, a chain that runs past
// the volume's end. Each is a real mkfs.fat + mtools (or mkfs.exfat) image
// with a few bytes changed or some sectors made unreadable by the drive map.
// For each: how many files come back, the exit code, and the words that say
// what could not be read or trusted. A full card never ends as "0 files"
// with exit code 0.

#include "ReliabilitySupport.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

constexpr int kPhotos = 21;

// A base card and the places of its structures.
struct Card {
    fs::path image;
    int files = 0;                     // files the intact card gives back by name
    std::int64_t reservedSectors = 0;
    std::int64_t sectorsPerFat = 0;
    std::int64_t firstDataSector = 0;
    std::int64_t sectorsPerCluster = 0;
    std::vector<std::int32_t> canonClusters;   // DCIM/100CANON's own clusters
    std::int32_t rebelCluster = 0;             // IMG_0004.JPG's first cluster (541,735 bytes)

    std::int64_t clusterSector(std::int32_t c) const { return firstDataSector + (c - 2) * sectorsPerCluster; }
};

enum class Base { Fat32, Fat32Large, ExFat };

std::string craft(const fs::path& image, const std::string& args) {
    return "python3 '" + (sourceDir() / "tests/reliability/craft_card.py").string() + "' " + args.substr(0, args.find(' ')) +
           " '" + image.string() + "'" + args.substr(args.find(' '));
}

// The numbers between < and > of mshowfat's answer, as clusters.
std::vector<std::int32_t> clustersOf(const fs::path& image, const std::string& path) {
    std::string out;
    runCommand("MTOOLS_SKIP_CHECK=1 mshowfat -i '" + image.string() + "' '::" + path + "'", &out);
    std::vector<std::int32_t> clusters;
    const std::regex run("<([0-9]+)(-([0-9]+))?>");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), run); it != std::sregex_iterator(); ++it) {
        const std::int32_t first = std::stoi((*it)[1]);
        const std::int32_t last = (*it)[3].matched ? std::stoi((*it)[3]) : first;
        for (std::int32_t c = first; c <= last; ++c) clusters.push_back(c);
    }
    return clusters;
}

// A FAT32 card with 21 camera photos in DCIM/100CANON (IMG_0001.JPG ...).
Card makeFatCard(const fs::path& image, int sizeKiB, int sectorsPerCluster) {
    makeFatImage(image, sizeKiB, 32, "--invariant -s " + std::to_string(sectorsPerCluster));
    mtools(image, "mmd", "::DCIM ::DCIM/100CANON");
    std::vector<fs::path> photos;
    for (const auto& e : fs::directory_iterator(testDataDir() / "jpeg")) photos.push_back(e.path());
    std::sort(photos.begin(), photos.end());
    photos.resize(std::min<std::size_t>(photos.size(), kPhotos));
    for (std::size_t i = 0; i < photos.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04zu.JPG", i + 1);
        mtools(image, "mcopy", "'" + photos[i].string() + "' ::DCIM/100CANON/" + name);
    }
    Card card;
    card.image = image;
    card.files = static_cast<int>(photos.size());
    const std::vector<std::uint8_t> bytes = readFileBytes(image);
    const sigcat::LittleEndianReader boot(bytes.data(), 512);
    card.sectorsPerCluster = boot.u8At(13);
    card.reservedSectors = boot.u16At(14);
    card.sectorsPerFat = boot.u32At(36);
    card.firstDataSector = card.reservedSectors + boot.u8At(16) * card.sectorsPerFat;
    card.canonClusters = clustersOf(image, "DCIM/100CANON");
    const std::vector<std::int32_t> rebel = clustersOf(image, "DCIM/100CANON/IMG_0004.JPG");
    card.rebelCluster = rebel.empty() ? 0 : rebel.front();
    return card;
}

// The exFAT camera card of the fixtures: its live files.
Card exfatCard() {
    Card card;
    card.image = fixturesDir() / "exfat/exfat_c32k_camera.img";
    std::ifstream truth(fixturesDir() / "exfat/exfat_c32k_camera.truth.tsv");
    std::string line;
    while (std::getline(truth, line))
        if (line.find("\tlive\t") != std::string::npos && line.find("/\t") == std::string::npos) ++card.files;
    return card;
}

struct HostileCase {
    const char* name;
    Base base;
    // Commands that damage the copy of the card ("" none).
    std::function<std::string(const Card&, const fs::path&)> damage;
    // The drive map's faults for the copy ("" none).
    std::function<std::string(const Card&)> faults;
    const char* args;            // more options of recover
    int byName;                  // files the file system pass saves at least (-1: the card's files)
    int inAll;                   // files saved in both folders at least (-1: the card's files)
    int exitCode;
    std::vector<std::string> words;   // each must be in what the run says
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::string none(const Card&) { return ""; }
std::string unchanged(const Card&, const fs::path&) { return ""; }
std::string badSectors(std::int64_t first, std::int64_t last) {
    return ",bad=" + std::to_string(first) + "-" + std::to_string(last);
}
// Writes `value` of `width` bytes at `offset` of the copy.
std::string setBytes(const fs::path& image, std::int64_t offset, int width, std::int64_t value) {
    return craft(image, "set " + std::to_string(offset) + " " + std::to_string(width) + " " + std::to_string(value));
}

const std::int64_t kLargeVolume = 2149580800;   // sectors: 1025 GiB, past 2^31

const std::vector<HostileCase> kCases = {
    {"FatSize32Bit15Flipped", Base::Fat32,
     [](const Card& c, const fs::path& img) { return setBytes(img, 36, 4, c.sectorsPerFat ^ 0x8000); }, none, "", -1, -1,
     0, {"sector 0) was read but is not valid", "its backup at sector 6 was used"}},
    {"NumberOfFats130", Base::Fat32, [](const Card&, const fs::path& img) { return setBytes(img, 16, 1, 130); }, none, "",
     -1, -1, 0, {"names 130 allocation tables", "its backup at sector 6 was used"}},
    {"NumberOfFats255", Base::Fat32, [](const Card&, const fs::path& img) { return setBytes(img, 16, 1, 255); }, none, "",
     -1, -1, 0, {"names 255 allocation tables", "its backup at sector 6 was used"}},
    {"ExFatSectorShift12WithItsChecksum", Base::ExFat,
     [](const Card&, const fs::path& img) { return craft(img, "exfat-shift 12"); }, none, "", -1, -1, 0,
     {"its volume is larger than the card", "its backup at sector 12 was used"}},
    {"BootSectorUnreadable", Base::Fat32, unchanged, [](const Card&) { return badSectors(0, 0); }, "", -1, -1, 4,
     {"The boot sector (sector 0) could not be read; its backup at sector 6 was used"}},
    {"RootFolderUnreadable", Base::Fat32, unchanged,
     [](const Card& c) { return badSectors(c.firstDataSector, c.firstDataSector + c.sectorsPerCluster - 1); }, "", 0, -1,
     4, {"in the root folder", "covered the whole card from sector 0, as the file system pass found no files"}},
    {"TwoFolderSectorsUnreadable", Base::Fat32, unchanged,
     [](const Card& c) {
         return ",bad=" + std::to_string(c.clusterSector(c.canonClusters.at(0))) + "+" +
                std::to_string(c.clusterSector(c.canonClusters.at(1)));
     },
     "", 0, -1, 4, {"2 folder sector(s) could not be read, in DCIM/100CANON"}},
    {"BothFatsUnreadable", Base::Fat32, unchanged,
     [](const Card& c) { return badSectors(c.reservedSectors, c.firstDataSector - 1); }, "", 0, -1, 4,
     {"sector(s) of the allocation table could not be read in any copy"}},
    {"Fat32PastTwoTo31Sectors", Base::Fat32Large,
     [](const Card&, const fs::path& img) {
         return setBytes(img, 32, 4, kLargeVolume) + " && " + setBytes(img, 6 * 512 + 32, 4, kLargeVolume) +
                " && truncate -s " + std::to_string(kLargeVolume * 512) + " '" + img.string() + "'";
     },
     none, "--no-deep-scan", -1, -1, 0, {"Vudev Azoz: 21 files"}},
    {"ChainRunsPastTheEnd", Base::Fat32,
     [](const Card& c, const fs::path& img) {
         // IMG_0004.JPG's first entry in both tables points past the last cluster.
         std::string cmd;
         for (int k = 0; k < 2; ++k)
             cmd += (k ? " && " : "") + setBytes(img, (c.reservedSectors + k * c.sectorsPerFat) * 512 + c.rebelCluster * 4LL,
                                                  4, 0x0FFFFFE0);
         return cmd;
     },
     // The 512 bytes by name, and the whole photo from the Deep Scan.
     none, "", -1, kPhotos + 1, 0, {"saved cut short", "IMG_0004.JPG"}},
};

class HostileCardTest : public ::testing::TestWithParam<HostileCase> {
protected:
    static void SetUpTestSuite() { bases_ = std::make_unique<TempDir>(); }
    static void TearDownTestSuite() {
        cards_.clear();
        bases_.reset();
    }

    void SetUp() override {
        if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
        if (!haveTool("mkfs.fat") || !haveTool("mcopy") || !haveTool("python3"))
            GTEST_SKIP() << "mkfs.fat, mtools and python3 are needed";
        CAMRESCUE_REQUIRE_TESTDATA();
        env_ = "LC_ALL=C LANG=C ASAN_OPTIONS=detect_leaks=0 CAMRESCUE_REGISTRY='" + (dir_ / "registry").string() +
               "' HOME='" + dir_.path().string() + "' ";
        ASSERT_EQ(runCommand(env_ + "'" + (binDir() / "camrescue-cli").string() + "' install >/dev/null 2>&1"), 0);
    }

    // The base card, made once for every case that uses it.
    static const Card& base(Base b) {
        const auto found = cards_.find(b);
        if (found != cards_.end()) return found->second;
        Card card = b == Base::ExFat        ? exfatCard()
                    : b == Base::Fat32Large ? makeFatCard(*bases_ / "large.img", 300 * 1024, 8)
                                            : makeFatCard(*bases_ / "card.img", 64 * 1024, 1);
        return cards_.emplace(b, std::move(card)).first->second;
    }

    static std::size_t filesIn(const fs::path& folder) {
        if (!fs::exists(folder)) return 0;
        return static_cast<std::size_t>(std::count_if(fs::recursive_directory_iterator(folder),
                                                      fs::recursive_directory_iterator(),
                                                      [](const fs::directory_entry& e) { return e.is_regular_file(); }));
    }

    TempDir dir_;
    std::string env_;
    static inline std::unique_ptr<TempDir> bases_;
    static inline std::map<Base, Card> cards_;
};

}  // namespace

TEST_P(HostileCardTest, FilesExitCodeAndWords) {
    const HostileCase& c = GetParam();
    const Card& card = base(c.base);
    if (!fs::exists(card.image)) GTEST_SKIP() << card.image << " is not built";
    const fs::path image = dir_ / "hostile.img";
    ASSERT_EQ(runCommand("cp --sparse=always '" + card.image.string() + "' '" + image.string() + "'"), 0);
    if (const std::string cmd = c.damage(card, image); !cmd.empty()) {
        ASSERT_NO_FATAL_FAILURE(mustRun(cmd));
    }
    // A terabyte of sparse zeros is not hashed; the smaller cards show the card is never written.
    const bool hashed = fs::file_size(image) < (1ull << 30);
    const std::string shaBefore = hashed ? sha256File(image) : "";

    const fs::path out = dir_ / "out", report = dir_ / "report.json", said = dir_ / "said.txt";
    const int status = runCommand(env_ + "CAMRESCUE_DRIVES='E=" + image.string() + ",removable" + c.faults(card) + "' '" +
                                  (binDir() / "camrescue-cli").string() + "' recover --drive E --dest '" + out.string() +
                                  "' --yes --no-check --report '" + report.string() + "' " + c.args + " </dev/null >'" +
                                  said.string() + "' 2>&1");
    const std::vector<std::uint8_t> saidBytes = readFileBytes(said);
    const std::string text(saidBytes.begin(), saidBytes.end());
    const std::size_t byName = filesIn(out / "My Recovered Device/Vudev Azoz");
    const std::size_t inAll = byName + filesIn(out / "My Recovered Device/Deep Scan");

    EXPECT_EQ(status, c.exitCode) << text;
    EXPECT_GE(byName, static_cast<std::size_t>(c.byName < 0 ? card.files : c.byName)) << text;
    EXPECT_GE(inAll, static_cast<std::size_t>(c.inAll < 0 ? card.files : c.inAll)) << text;
    EXPECT_FALSE(inAll == 0 && status == 0) << "a full card reported empty:\n" << text;
    for (const std::string& w : c.words) EXPECT_NE(text.find(w), std::string::npos) << "missing: " << w << "\n" << text;
    // The report carries the same account as the summary.
    const std::vector<std::uint8_t> reportBytes = readFileBytes(report);
    EXPECT_NE(std::string(reportBytes.begin(), reportBytes.end()).find("\"file_system_problems\""), std::string::npos);
    if (hashed) {
        EXPECT_EQ(sha256File(image), shaBefore) << "the card is never written";
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, HostileCardTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
