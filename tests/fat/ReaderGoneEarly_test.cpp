// A reader that goes away after the folder tree was read: the files the tree
// lists are saved first, in the order their data lies on the card, so every
// one read before the reader went away is on disk whole, however many free
// clusters the search for old folders would have read first. The card is a
// real mkfs.fat + mtools image of 64 MiB with a few photos (one of them
// deleted) and a large free area; the drive map's gone=N pulls the reader.

#include "support/FatTestSupport.h"
#include "support/DriveCard.h"

#include "camrescue/device/ReadMeter.h"

#include <algorithm>
#include <filesystem>
#include <map>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

constexpr int kSectorsAtOnce = 64;
constexpr std::uint64_t kBytesPerRead = kSectorsAtOnce * 512;
// Reads of the walk's last folder after its last entry was logged.
constexpr std::uint64_t kWalkTail = 4;

// A listed file as the walk found it, with the reads saving it takes.
struct Listed {
    std::string name;
    std::int32_t firstCluster = 0;
    std::uint64_t reads = 0;
};

class ReaderGoneEarlyTest : public FatEngineTest {
protected:
    void SetUp() override {
        FatEngineTest::SetUp();
        if (IsSkipped()) return;
        image_ = tmp / "card.img";
        makeFatImage(image_, 64 * 1024, 16, "-s 4");
        mtools(image_, "mmd", "::DCIM ::DCIM/100PHOTO");
        for (int k = 1; k <= 10; ++k) {
            const std::string name = "IMG_000" + std::to_string(k - 1) + ".JPG";
            contents_[name] = makeContent(20000 + 9000 * static_cast<std::size_t>(k), static_cast<unsigned>(k));
            const fs::path src = tmp / name;
            writeFileBytes(src, contents_[name]);
            mtools(image_, "mcopy", "'" + src.string() + "' ::DCIM/100PHOTO/" + name);
        }
        mtools(image_, "mdel", "::DCIM/100PHOTO/IMG_0004.JPG");
    }

    // A run through the drive map (extra: its faults); records the reads
    // made when the walk logged its last file.
    std::vector<std::string> run(const std::string& extra, const std::string& out, std::uint64_t* walkReads = nullptr) {
        useDrives("E=" + image_.string() + ",removable" + extra);
        ResetDriveReadCounts();
        RecordingListener events;
        events.onInfo = [walkReads](const std::string& line) {
            if (walkReads && line.rfind("FAT File : ", 0) == 0) *walkReads = DriveReadCounts().reads;
        };
        FATEngine engine(&events);
        engine.setSearchAllowed(allowAll);
        engine.SetDestFolder(out);
        engine.SetSectorsAtOnce(kSectorsAtOnce);
        ScanDriveNumbered(engine, 'E');
        if (walkReads) listed_ = listedOf(engine);
        return events.saved;
    }

    // The files the walk listed, in the order of their first cluster.
    static std::vector<Listed> listedOf(const FATEngine& engine) {
        std::vector<Listed> out;
        for (const FileRecord& f : engine.files()) {
            // A deleted file's first sector is read to tell whether it was overwritten.
            const std::uint64_t check = f.status == LiveEntry ? 0 : 1;
            out.push_back({f.name, f.firstCluster, (static_cast<std::uint64_t>(f.size) + kBytesPerRead - 1) / kBytesPerRead + check});
        }
        std::stable_sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.firstCluster < b.firstCluster; });
        return out;
    }

    fs::path image_;
    std::map<std::string, std::vector<std::uint8_t>> contents_;
    std::vector<Listed> listed_;
};

}  // namespace

TEST_F(ReaderGoneEarlyTest, ListedFilesReadBeforeTheReaderWentAwayAreSavedWhole) {
    std::uint64_t walkReads = 0;
    const std::vector<std::string> all = run("", dest + "whole/", &walkReads);
    ASSERT_EQ(all.size(), contents_.size()) << "every photo, the deleted one too, is saved from an intact reader";
    ASSERT_EQ(listed_.size(), contents_.size());
    ASSERT_GT(walkReads, 0u);
    const std::uint64_t cardClusters = 64u * 1024 * 1024 / 2048;
    ASSERT_GT(cardClusters, 100 * (walkReads + 100)) << "the free area must dwarf the walk for the case to mean anything";

    // The reader goes away once the walk and the first `files` photos (by
    // their place on the card) could be read.
    for (const std::size_t files : {std::size_t{1}, std::size_t{3}, std::size_t{6}, listed_.size()}) {
        std::uint64_t reads = walkReads + kWalkTail;
        for (std::size_t k = 0; k < files; ++k) reads += listed_[k].reads;
        SCOPED_TRACE(std::to_string(files) + " photos before the reader goes away, gone=" + std::to_string(reads));
        const std::string out = dest + "gone" + std::to_string(reads) + "/";
        run(",gone=" + std::to_string(reads), out);
        for (std::size_t k = 0; k < files; ++k) {
            const std::string& name = listed_[k].name;
            ASSERT_TRUE(contents_.count(name)) << name;
            EXPECT_TRUE(readFileBytes(fs::path(out) / name) == contents_[name]) << name << " lies before the point and is not saved whole";
        }
    }
}
