// The Vudev Azoz on real FAT images made with mkfs.fat and mtools.

#include "support/FatTestSupport.h"
#include "support/DriveCard.h"

#include "camrescue/platform/EngineError.h"
#include "camrescue/platform/RaisedError.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

// Keeps the lines that begin with the prefix, in their original order. rfind with position 0 can
// match only at the very start, so a line that merely contains the prefix further on is dropped.
// Tests use it to count events of one kind.
std::vector<std::string> withPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

}  // namespace

class FatCardTest : public FatEngineTest {
protected:
    // A FAT16 card: DCIM/100PHOTO/IMG_0001.JPG and IMG_0002.JPG (deleted), a long-named
    // deleted file, MISC/NOTES.TXT (not wanted), and a fragmented live file.
    void makeCard(int fatBits = 16, const std::string& mkfsExtra = "-s 4") {
        image = tmp / "card.img";
        // The type of a FAT volume follows from its number of clusters, so image size and sectors
        // per cluster must be changed together.
        makeFatImage(image, fatBits == 32 ? 40 * 1024 : fatBits == 16 ? 16 * 1024 : 4 * 1024, fatBits, mkfsExtra);
        mtools(image, "mmd", "::DCIM ::DCIM/100PHOTO ::MISC");
        put("IMG_0001.JPG", makeContent(6000, 1), "::DCIM/100PHOTO/IMG_0001.JPG");
        put("IMG_0002.JPG", makeContent(20000, 2), "::DCIM/100PHOTO/IMG_0002.JPG");
        put("Holiday photo.jpg", makeContent(9000, 3), "::DCIM/100PHOTO/Holiday photo.jpg");
        put("NOTES.TXT", std::vector<std::uint8_t>(100, 'n'), "::MISC/NOTES.TXT");
        // Fragmentation: A, B, C; B deleted; D fills B's gap and goes on after C.
        put("A.JPG", makeContent(3000, 10), "::DCIM/100PHOTO/A.JPG");
        put("B.JPG", makeContent(5000, 11), "::DCIM/100PHOTO/B.JPG");
        put("C.JPG", makeContent(3000, 12), "::DCIM/100PHOTO/C.JPG");
        mtools(image, "mdel", "::DCIM/100PHOTO/B.JPG");
        put("D.JPG", makeContent(30000, 13), "::DCIM/100PHOTO/D.JPG");
        mtools(image, "mdel", "::DCIM/100PHOTO/IMG_0002.JPG '::DCIM/100PHOTO/Holiday photo.jpg'");
        // The drive is registered after the last change to the image; scans reach the card through
        // the letter E.
        useDrives("E=" + image.string() + ",removable");
    }

    // Copies the content onto the card and remembers it as the expected result. The key in
    // contents is the name argument, not the path on the card, so two files with the same name on
    // the card need different keys. The name also becomes part of a host file name and must not
    // contain a slash. Spaces are fine because both paths are quoted here; calls to mdel have to
    // quote such names themselves.
    void put(const std::string& name, const std::vector<std::uint8_t>& content, const std::string& target) {
        const fs::path src = tmp / ("src-" + name);
        writeFileBytes(src, content);
        contents[name] = content;
        mtools(image, "mcopy", "'" + src.string() + "' '" + target + "'");
    }

    // Takes a path relative to dest, so it also reaches files in subfolders, such as
    // "DCIM/100CANON/IMG_0001.JPG".
    std::vector<std::uint8_t> saved(const std::string& name) { return readFileBytes(fs::path(dest) / name); }

    // Must be set before the first put or mtools call, since both work on this path.
    fs::path image;
    // Expected bytes by the name given to put. Looking up a name that was not put inserts an empty
    // vector, so the spelling has to match exactly.
    std::map<std::string, std::vector<std::uint8_t>> contents;
};

TEST_F(FatCardTest, LiveAndDeletedFilesComeBackExactlyUnderTheirNames) {
    for (int bits : {12, 16, 32}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        // Results of the previous FAT size must go first: the engine does not replace an existing
        // file but picks a numbered name, so saved() would read the old copy and hide a failure.
        fs::remove_all(dest);
        // FAT32 needs at least 65525 clusters. One sector per cluster reaches that on a small
        // image, four would not.
        makeCard(bits, bits == 32 ? "-s 1" : "-s 4");
        RecordingListener events;
        FATEngine engine(&events);
        engine.setSearchAllowed(allowAll);
        engine.SetDestFolder(dest);
        engine.SetSectorsAtOnce(64);
        ScanDriveNumbered(engine, 'E');
        // The engine numbers the types 1, 2 and 3 for FAT12, FAT16 and FAT32.
        EXPECT_EQ(engine.volume().FATType, bits == 12 ? 1 : bits == 16 ? 2 : 3);
        // front() is evaluated only when the expectation fails, which means there is an error to
        // show.
        EXPECT_TRUE(events.errors.empty()) << events.errors.front();
        // D.JPG is the one that proves the chain is followed through the table: reading straight
        // on from its first cluster would run into the data of C.
        for (const char* live : {"IMG_0001.JPG", "A.JPG", "C.JPG", "D.JPG"}) EXPECT_EQ(saved(live), contents[live]) << live;
        // Deleted with contiguous, untouched clusters: restored name, exact bytes.
        EXPECT_EQ(saved("IMG_0002.JPG"), contents["IMG_0002.JPG"]);
        EXPECT_EQ(saved("Holiday photo.jpg"), contents["Holiday photo.jpg"]);
        // Not wanted by the catalogue.
        EXPECT_FALSE(fs::exists(fs::path(dest) / "NOTES.TXT"));
        // B's first cluster is in use by D now: it is not listed.
        EXPECT_FALSE(fs::exists(fs::path(dest) / "B.JPG"));
    }
}

TEST_F(FatCardTest, EventsFollowTheOrderOfTheScan) {
    // A card of its own, with one live file and nothing deleted, keeps the event list short enough
    // to compare in full.
    image = tmp / "small.img";
    makeFatImage(image, 16384, 16, "-s 4");
    mtools(image, "mmd", "::DCIM ::DCIM/100PHOTO");
    put("IMG_0001.JPG", makeContent(6000, 1), "::DCIM/100PHOTO/IMG_0001.JPG");
    useDrives("E=" + image.string() + ",removable");
    RecordingListener events;
    FATEngine engine(&events);
    engine.setSearchAllowed(allowAll);
    engine.SetDestFolder(dest);
    engine.SetSectorsAtOnce(64);
    ScanDriveNumbered(engine, 'E');

    // An ASSERT, because the next lines index both entries. The parent folder is listed before the
    // folder found inside it.
    ASSERT_EQ(engine.directories().size(), 2u);
    const auto dcim = engine.directories()[0].firstCluster;
    const auto photo = engine.directories()[1].firstCluster;
    const auto file = engine.files().at(0).firstCluster;
    // Cluster and sector numbers are taken from the engine itself, so the list below checks
    // wording and order and does not depend on where the formatting tools place the data.
    const auto sector = [&](std::int32_t c) { return std::to_string(engine.ClusterToSector(c)); };
    // The scan has two phases: the walk reports folders and files first, and saving starts after
    // the walk is complete. Within the saving phase the total comes first, then the saved line of
    // a file, then its progress.
    const std::vector<std::string> expected = {
        "info: Started Pre-Scan",
        "info: Reading BootSector",
        "info: Reading FAT Table",
        "info: FAT Directory : DCIM @ " + std::to_string(dcim) + " Cluster (Sector " + sector(dcim) + ")",
        "info: FAT Directory : 100PHOTO @ " + std::to_string(photo) + " Cluster (Sector " + sector(photo) + ")",
        "info: FAT File : IMG_0001.JPG @ " + std::to_string(file) + " Cluster (Sector " + sector(file) + ") (Size 6000)",
        "info: Saving files found",
        "found: 1",
        "saved: IMG_0001.JPG",
        "progress: 1",
        "info: Finished Pre-Scan",
    };
    EXPECT_EQ(events.events, expected);
}

TEST_F(FatCardTest, SameNameInTwoFoldersKeepsBothFiles) {
    image = tmp / "twice.img";
    makeFatImage(image, 16384, 16, "-s 4");
    mtools(image, "mmd", "::DCIM ::DCIM/100CANON ::DCIM/101CANON");
    // The keys "one" and "two" keep the expected bytes apart although both files have the same
    // name on the card. The different lengths make a mix-up visible.
    put("one", makeContent(5000, 1), "::DCIM/100CANON/IMG_0001.JPG");
    put("two", makeContent(7000, 2), "::DCIM/101CANON/IMG_0001.JPG");
    useDrives("E=" + image.string() + ",removable");
    FATEngine engine;
    engine.setSearchAllowed(allowAll);
    engine.SetDestFolder(dest);
    engine.SetSectorsAtOnce(64);
    ScanDriveNumbered(engine, 'E');
    EXPECT_EQ(saved("IMG_0001.JPG"), contents["one"]);
    // The folder walked first gets the plain name; the second file is numbered from 2, before the
    // extension.
    EXPECT_EQ(saved("IMG_0001 (2).JPG"), contents["two"]);
    // A second run into the same folder keeps what the first one saved.
    FATEngine again;
    // A new engine has no record of the names used by the first, so the numbering must come from
    // what is already in the folder. It also runs without SetSectorsAtOnce, on the engine's own
    // setting.
    again.setSearchAllowed(allowAll);
    again.SetDestFolder(dest);
    ScanDriveNumbered(again, 'E');
    EXPECT_EQ(saved("IMG_0001.JPG"), contents["one"]);
    // IMG_0001.JPG and IMG_0001 (2).JPG are taken, so the first file of the second run gets number
    // 3, even though its bytes equal the copy already there.
    EXPECT_EQ(saved("IMG_0001 (3).JPG"), contents["one"]);
}

TEST_F(FatCardTest, CdRomIsRefusedWithoutAnyEvent) {
    image = tmp / "cd.img";
    // The image is a valid FAT12 volume, so the refusal can come only from the drive type given in
    // the next line.
    makeFatImage(image, 1440, 12);
    useDrives("D=" + image.string() + ",cdrom");
    RecordingListener events;
    FATEngine engine(&events);
    try {
        ScanDriveNumbered(engine, 'D');
        // FAIL records the failure and returns from the test; the catch below does not swallow it.
        FAIL() << "no error raised";
    } catch (const RaisedError& e) {
        EXPECT_EQ(e.number(), 50);
        EXPECT_EQ(e.source(), "VudevAzoz");
        EXPECT_EQ(e.description(), "Not on CDROM");
    }
    // Even the "Started Pre-Scan" line is absent: the drive type is checked before the scan
    // announces itself.
    EXPECT_TRUE(events.events.empty());
}

TEST_F(FatCardTest, StopBeforeAndDuringTheScan) {
    makeCard();
    {
        RecordingListener events;
        FATEngine engine(&events);
        engine.setSearchAllowed(allowAll);
        engine.SetDestFolder(dest);
        // A stop requested before the scan is not cleared when the scan begins. The scan announces
        // its start, creates the destination folder and returns without raising an error. Because
        // the request persists, each of the three cases here builds its own engine.
        engine.StopScan();
        ScanDriveNumbered(engine, 'E');
        EXPECT_EQ(events.events, std::vector<std::string>{"info: Started Pre-Scan"});
        EXPECT_TRUE(fs::is_directory(dest));
    }
    {
        // Stop from the handler of the first file line: the walk ends, error 70.
        RecordingListener events;
        FATEngine engine(&events);
        engine.setSearchAllowed(allowAll);
        engine.SetDestFolder(dest);
        // The handler runs inside the scan, called by the engine in the middle of the walk, so the
        // stop takes effect before a second file line can appear.
        events.onInfo = [&](const std::string& t) {
            if (t.rfind("FAT File : ", 0) == 0) engine.StopScan();
        };
        try {
            ScanDriveNumbered(engine, 'E');
            FAIL() << "no error raised";
        } catch (const RaisedError& e) {
            EXPECT_EQ(e.number(), 70);
            // Source and text are looked up by their keys rather than written out, so a change of
            // the wording does not break the test.
            EXPECT_EQ(e.source(), frmPasser().text("LANG379"));
            EXPECT_EQ(e.description(), frmPasser().text("LANG385") + "\r\n\r\n" + frmPasser().text("LANG386"));
        }
        EXPECT_EQ(withPrefix(events.infos, "FAT File : ").size(), 1u);
    }
    {
        // Stop while a file is saved: it is completed, no further file is handled.
        RecordingListener events;
        FATEngine engine(&events);
        engine.setSearchAllowed(allowAll);
        engine.SetDestFolder(dest + "stop3/");
        // Records the event through the base class first and then asks for the stop, so the file
        // in hand is still counted. The engine pointer has to be set before the scan starts.
        struct Stopper : RecordingListener {
            FATEngine* engine = nullptr;
            void OnFoundFATFile(const std::string& p, const std::string& n) override {
                RecordingListener::OnFoundFATFile(p, n);
                engine->StopScan();
            }
        } stopper;
        stopper.engine = &engine;
        // Replaces the listener given to the constructor; from here on the events go to stopper,
        // and the checks below read that object.
        engine.setListener(&stopper);
        ScanDriveNumbered(engine, 'E');
        EXPECT_EQ(stopper.saved.size(), 1u);
        // The file being handled still gets its progress event. In this phase a stop ends the scan
        // without an error, unlike a stop during the walk, and the missing final line is the sign
        // of it.
        EXPECT_EQ(withPrefix(stopper.events, "progress: ").size(), 1u);
        EXPECT_TRUE(std::find(stopper.infos.begin(), stopper.infos.end(), "Finished Pre-Scan") == stopper.infos.end());
    }
}

TEST_F(FatCardTest, QuickFormattedTableFallsBackToConsecutiveClusters) {
    makeCard(16, "-s 4");
    // Blank both FATs but keep the directories: the card a quick format leaves.
    FATEngine probe;
    probe.setSearchAllowed(allowAll);
    // Reads just the layout of the card, without a scan, to find out where the tables lie.
    ASSERT_TRUE(probe.ReadDeviceBootSector(DriveCard('E')));
    const BootSector b = probe.bootSector();
    {
        // Opening with both in and out keeps the existing image; out alone would truncate it. The
        // block closes the stream, so the zeros are in the file before the engine reads it.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        // Size of all table copies together: 32 sectors per table, 512 bytes per sector and 2
        // tables would give 32768 bytes. The 16-bit field is zero on FAT32, so this calculation
        // holds for FAT12 and FAT16 cards only.
        std::vector<char> zeros(static_cast<std::size_t>(b.SectorsPerFAT16) * b.BytesPerSector * b.NumberFATs, 0);
        // The tables start directly after the reserved sectors, and the copies follow one another,
        // so one write covers them all.
        f.seekp(static_cast<std::streamoff>(b.ReservedSectors) * b.BytesPerSector);
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    FATEngine engine;
    engine.setSearchAllowed(allowAll);
    engine.SetDestFolder(dest);
    engine.SetSectorsAtOnce(64);
    ScanDriveNumbered(engine, 'E');
    // Mode 0 is what the engine reports for a table with no usable chains. D.JPG is left out of
    // the check below because it is fragmented and its chain is gone.
    EXPECT_EQ(engine.allocationTable().chainMode(), 0);
    // Every file whose clusters are consecutive comes back through the old directories.
    for (const char* name : {"IMG_0001.JPG", "A.JPG", "C.JPG"}) EXPECT_EQ(saved(name), contents[name]) << name;
}

TEST_F(FatCardTest, UnreadableSectorsInAFileBecomeZerosAndTheRestIsKept) {
    image = tmp / "bad.img";
    makeFatImage(image, 16384, 16, "-s 4");
    put("IMG_0001.JPG", makeContent(40000, 5), "::IMG_0001.JPG");
    useDrives("E=" + image.string() + ",removable");
    FATEngine probe;
    probe.setSearchAllowed(allowAll);
    ASSERT_TRUE(probe.ReadDeviceBootSector(DriveCard('E')));
    // The file's first cluster is the first data cluster: make its 3rd sector unreadable.
    const std::int64_t bad = probe.firstDataSector() + 2;
    // Registers the same image again with a bad range; both ends are inclusive, so equal ends mean
    // one sector.
    useDrives("E=" + image.string() + ",removable,bad=" + std::to_string(bad) + "-" + std::to_string(bad));
    FATEngine engine;
    engine.setSearchAllowed(allowAll);
    engine.SetDestFolder(dest);
    engine.SetSectorsAtOnce(64);
    ScanDriveNumbered(engine, 'E');
    auto expected = contents["IMG_0001.JPG"];
    // Only those 512 bytes may become zero. The engine reads up to 64 sectors at once, so it has
    // to narrow a failed read down to the single sector to keep the good data around it.
    std::fill(expected.begin() + 2 * 512, expected.begin() + 3 * 512, 0);
    EXPECT_EQ(saved("IMG_0001.JPG"), expected);
}

namespace {

// A card whose large reads over one byte fail a few times (a flaky reader),
// while sector by sector every byte reads.
class FlakyLargeReads final : public ForwardingDevice {
public:
    // The byte is an offset on the whole card, not within a file; failures is the number of large
    // reads over it that will fail.
    FlakyLargeReads(std::shared_ptr<Device> card, std::uint64_t byte, int failures)
        : ForwardingDevice(std::move(card)), byte_(byte), failures_(failures) {}
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // Fails when the half-open range from offset to offset + size contains the byte. Reads of
        // up to 512 bytes pass through and do not use up a failure, nor do large reads elsewhere
        // on the card.
        if (out.size() > 512 && offset <= byte_ && byte_ < offset + out.size() && failures_ > 0) {
            --failures_;
            return {0, EIO};
        }
        return ForwardingDevice::readAt(offset, out);
    }

private:
    std::uint64_t byte_;
    // Failures still to come. At zero the device behaves like the one it wraps.
    int failures_;
};

}  // namespace

TEST_F(FatCardTest, AFileReadAgainSectorBySectorIsWholeAndKnownToTheDeepScan) {
    image = tmp / "flaky.img";
    makeFatImage(image, 16384, 16, "-s 4");
    put("IMG_0001.JPG", makeContent(40000, 5), "::IMG_0001.JPG");
    const std::vector<std::uint8_t> bytes = readFileBytes(image);
    const std::vector<std::uint8_t>& content = contents["IMG_0001.JPG"];
    // Finds the card offset of byte 20000 of the file. That byte lies 1568 bytes into its
    // 2048-byte cluster, so the 16 bytes searched for stay within one cluster and are found
    // wherever the cluster was placed.
    const auto at = std::search(bytes.begin(), bytes.end(), content.begin() + 20000, content.begin() + 20016);
    ASSERT_NE(at, bytes.end());
    // Once: the whole read is tried again; four times: past the file's
    // retries, its chunk is read sector by sector.
    for (const int failures : {1, 4}) {
        SCOPED_TRACE(failures);
        const std::string out = dest + "flaky" + std::to_string(failures) + "/";
        FATEngine engine;
        engine.setSearchAllowed(allowAll);
        engine.SetDestFolder(out);
        engine.SetSectorsAtOnce(64);
        // Hands the device to the engine directly, without a drive letter. Each round wraps a
        // fresh device, so the failure count starts anew.
        engine.scan(std::make_shared<FlakyLargeReads>(std::make_shared<MemoryDevice>(bytes),
                                                      static_cast<std::uint64_t>(at - bytes.begin()), failures),
                    0);
        EXPECT_EQ(readFileBytes(fs::path(out) / "IMG_0001.JPG"), content);
        // Read errors that a later attempt overcame must not mark the file as damaged.
        EXPECT_TRUE(engine.damagedFiles().empty());
        ASSERT_EQ(engine.savedExtents().size(), 1u) << "a whole file the Deep Scan need not cut again";
        // The extent records the file size, 40000 bytes, and not the 40960 bytes of the 20
        // clusters it occupies.
        EXPECT_EQ(engine.savedExtents()[0].size, static_cast<std::int64_t>(content.size()));
    }
}

TEST_F(FatEngineTest, UnreadableBootSectorGivesTheFat16DefaultLayout) {
    const fs::path image = tmp / "blank.img";
    // One mebibyte of zeros is far smaller than the layout expected below, which shows that the
    // numbers are defaults and are not measured from the device.
    writeFileBytes(image, std::vector<std::uint8_t>(1 << 20, 0));
    useDrives("E=" + image.string() + ",removable,bad=0-0");
    FATEngine engine;
    ASSERT_TRUE(engine.ReadDeviceBootSector(DriveCard('E')));
    EXPECT_EQ(engine.volume().RootDirSectors, 32);
    EXPECT_EQ(engine.volume().SectorsPerFAT, 247);
    // The values depend on each other: the root directory starts at 495 and takes 32 sectors, so
    // data starts at 527. At 4 sectors per cluster, 261617 data sectors give 65404 whole clusters,
    // the odd sector being dropped. That is below 65525, hence FAT16.
    EXPECT_EQ(engine.firstDataSector(), 527);
    EXPECT_EQ(engine.volume().DataSectors, 261617);
    EXPECT_EQ(engine.volume().CountOfClusters, 65404);
    EXPECT_EQ(engine.volume().FATType, 2);
    EXPECT_EQ(engine.volume().BytesPerCluster, 2048);
    EXPECT_EQ(engine.volume().FirstRootDirSector, 495);
    EXPECT_EQ(engine.volume().RootClusterNumber, 0);
    // Cluster numbers start at 2, so cluster 3 is one cluster of 4 sectors past the start: 527 + 4
    // = 531.
    EXPECT_EQ(engine.ClusterToSector(3), 531);
}

TEST_F(FatEngineTest, BootSectorVariants) {
    // Hand-made boot sectors for the rules a real formatter never produces.
    struct Case {
        const char* what;
        std::int16_t bps, spf16;
        std::uint8_t spc;
        bool backupBad;
        bool result;
        // A firstData of 0 means that the layout is not checked for this case. An empty error
        // likewise means that the error list is not checked, not that it must be empty.
        std::int32_t firstData, clusters, type;
        std::string error;
    } cases[] = {
        {"backup unreadable: FAT32 default", 0, 0, 4, true, true, 1956, 261655, 3, ""},
        {"rejected primary still used", 4096, 200, 1, false, true, 0, 0, 0, ""},
        {"division by zero", 0, 9, 1, false, false, 0, 0, 0, ""},
        {"clusters over 32768 bytes", 512, 9, 128, false, false, 0, 0, 0, "BytesPerCluster > 32768"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> img(1 << 20, 0);
        // Boot sector numbers are stored low byte first: 512 becomes 00 02.
        auto put16 = [&](std::size_t o, std::int16_t v) { img[o] = v & 0xFF; img[o + 1] = (v >> 8) & 0xFF; };
        put16(11, c.bps);
        img[13] = c.spc;
        put16(14, 1);
        img[16] = 2;
        put16(17, 512);
        put16(19, 2048);
        // Zero in the 16-bit table size marks FAT32, which is how the first case gets to the
        // backup sector and the FAT32 default.
        put16(22, c.spf16);
        // Names sector 6 as the backup boot sector, the same sector that bad=6-6 makes unreadable
        // below.
        put16(50, 6);
        const fs::path image = tmp / "boot.img";
        writeFileBytes(image, img);
        useDrives("E=" + image.string() + ",removable" + (c.backupBad ? ",bad=6-6" : ""));
        RecordingListener events;
        FATEngine engine(&events);
        EXPECT_EQ(engine.ReadDeviceBootSector(DriveCard('E')), c.result);
        // The two fixed values at the end belong to the FAT32 default, so another case with a
        // non-zero firstData would be held to them as well.
        if (c.firstData) {
            EXPECT_EQ(engine.firstDataSector(), c.firstData);
            EXPECT_EQ(engine.volume().CountOfClusters, c.clusters);
            EXPECT_EQ(engine.volume().FATType, c.type);
            EXPECT_EQ(engine.volume().FirstRootDirSector, 1956);
            EXPECT_EQ(engine.volume().RootClusterNumber, 2);
        }
        if (std::string(c.what) == "rejected primary still used") {
            EXPECT_EQ(engine.bootSector().BytesPerSector, 4096);
        }
        // 128 sectors of 512 bytes make 65536 bytes per cluster, over the limit of 32768, so the
        // layout is refused with this single message.
        if (!c.error.empty()) {
            EXPECT_EQ(events.errors, std::vector<std::string>{c.error});
        }
    }
}

TEST_F(FatEngineTest, DamagedCardsFromFatLibrariesTerminate) {
    CAMRESCUE_REQUIRE_TESTDATA();
    for (const char* name : {"fatcat_fat32_directory_loop", "fatcat_fat32_infinite_file", "fatcat_fat32_deleted"}) {
        SCOPED_TRACE(name);
        const fs::path image = tmp / (std::string(name) + ".img");
        // Unpacks into the temporary folder and leaves the test data as it is.
        mustRun("gunzip -c '" + (testDataDir() / "fat/libs" / (std::string(name) + ".img.gz")).string() + "' > '" +
                image.string() + "'");
        useDrives("E=" + image.string() + ",removable");
        RecordingListener events;
        FATEngine engine(&events);
        // Accepts every extension, so the files in these images are not filtered out by type.
        engine.setSearchAllowed([](const std::string&) { return true; });
        engine.SetDestFolder(dest + name + "/");
        engine.SetSectorsAtOnce(64);
        ScanDriveNumbered(engine, 'E');
        EXPECT_FALSE(events.infos.empty());
        // Coming back from the scan at all is the main point: a loop in a folder or in a cluster
        // chain must be cut. The last line shows that the scan then ran to its normal end and was
        // not broken off.
        EXPECT_EQ(events.infos.back(), "Finished Pre-Scan");
    }
}

TEST_F(FatCardTest, ADestinationOnTheCardItselfIsRefused) {
    if (::geteuid() != 0 || !haveTool("losetup") || !haveTool("mkfs.ext4"))
        GTEST_SKIP() << "needs root, losetup and mkfs.ext4 to mount a card image";
    // A card whose file system this kernel can mount (vfat may not be there).
    image = tmp / "mounted.img";
    mustRun("truncate -s 16M '" + image.string() + "' && mkfs.ext4 -q '" + image.string() + "'");
    std::string node;
    if (runCommand("losetup -f --show '" + image.string() + "' 2>/dev/null", &node) != 0) GTEST_SKIP() << "no loop device";
    // Removes the line break that losetup prints after the device name; otherwise it would end up
    // in the commands and the drive entry below.
    node.erase(node.find_last_not_of("\n") + 1);
    const fs::path mnt = tmp / "mnt";
    fs::create_directories(mnt);
    if (runCommand("mount '" + node + "' '" + mnt.string() + "' 2>/dev/null") != 0) {
        // The loop device outlives the test process, so it has to be released before the test is
        // skipped.
        runCommand("losetup -d '" + node + "'");
        GTEST_SKIP() << "mounting is not allowed here";
    }
    // The drive is the loop device that is mounted at mnt, so the card and the destination share
    // one device although their paths have nothing in common.
    useDrives("E=" + node + ",removable");
    FATEngine engine;
    engine.setSearchAllowed(allowAll);
    const std::string onCard = (mnt / "rescued").string() + "/";
    engine.SetDestFolder(onCard);
    // The outcome is kept in variables and judged after the clean-up, so that unmounting and
    // detaching come before any expectation.
    std::string error;
    long number = 0;
    try {
        ScanDriveNumbered(engine, 'E');
    } catch (const RaisedError& e) {
        error = e.description();
        number = e.number();
    }
    // Must be looked up before umount: afterwards mnt is an empty folder again and the answer
    // would be false in any case.
    const bool created = fs::exists(mnt / "rescued");
    runCommand("umount '" + mnt.string() + "'");
    runCommand("losetup -d '" + node + "'");
    EXPECT_EQ(number, 75);
    EXPECT_NE(error.find(onCard), std::string::npos) << error;
    EXPECT_NE(error.find(node), std::string::npos) << error;
    EXPECT_FALSE(created) << "nothing is written to the card";
}

TEST_F(FatCardTest, APulledReaderNeverLeavesAFileAnnouncedAsSavedThatIsNotExact) {
    makeCard();
    int sawGone = 0;
    // The different values make the reader vanish at different points of the scan, from early on
    // to well into the saving.
    for (int n : {3, 10, 20, 30, 40, 60, 90, 140, 200}) {
        SCOPED_TRACE("gone=" + std::to_string(n));
        useDrives("E=" + image.string() + ",removable,gone=" + std::to_string(n));
        RecordingListener events;
        FATEngine engine(&events);
        engine.setSearchAllowed(allowAll);
        // One folder for each value. In a shared folder a repeated file would be saved under a
        // numbered name, which contents does not know.
        const std::string out = dest + std::to_string(n) + "/";
        engine.SetDestFolder(out);
        engine.SetSectorsAtOnce(64);
        try {
            ScanDriveNumbered(engine, 'E');
        } catch (const RaisedError&) {
            // The boot sector or the walk could not be read: nothing saved then.
        }
        // Counted after the try block, so it includes scans that ended with an error as well as
        // those that returned normally.
        if (engine.readerGone()) ++sawGone;
        // Judges only what was announced as saved; files the engine gave up on are not part of the
        // promise.
        for (const std::string& path : events.saved) {
            const std::string name = fs::path(path).filename().string();
            ASSERT_TRUE(contents.count(name)) << name;
            EXPECT_EQ(readFileBytes(path), contents[name]) << name << " announced as saved but not exact";
        }
    }
    // Guards the test itself: if no scan lost its reader, the loop above would have proved
    // nothing.
    EXPECT_GT(sawGone, 0) << "no case pulled the reader while files were saved";
}

TEST_F(FatCardTest, DeletedFilesOverwrittenSinceAreReportedNotSavedAsPhotos) {
    image = tmp / "reused.img";
    makeFatImage(image, 16384, 16, "-s 4");
    mtools(image, "mmd", "::DCIM");
    put("IMG_0005.JPG", makeContent(5000, 21), "::DCIM/IMG_0005.JPG");
    put("IMG_0006.JPG", makeContent(5000, 22), "::DCIM/IMG_0006.JPG");
    put("CLIP.MOV", makeContent(7000, 23, false), "::DCIM/CLIP.MOV");
    mtools(image, "mdel", "::DCIM/IMG_0005.JPG ::DCIM/IMG_0006.JPG");
    // Deleted names come back with their camera prefix. Another file was written over IMG_0006.JPG's clusters and deleted in turn:
    // its entry still points there, but the bytes are not a photo any more.
    std::vector<std::uint8_t> img = readFileBytes(image);
    const auto& gone = contents["IMG_0006.JPG"];
    const auto at = std::search(img.begin(), img.end(), gone.begin(), gone.begin() + 64);
    ASSERT_NE(at, img.end());
    // Overwrites one cluster of 2048 bytes, the start of the photo. The rest of its 5000 bytes
    // stays intact, so the engine has to notice the loss from the beginning of the file.
    std::fill(at, at + 2048, 0x5A);
    writeFileBytes(image, img);
    useDrives("E=" + image.string() + ",removable");

    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        // Without this the second round would find the first round's files and save its own under
        // numbered names.
        fs::remove_all(dest);
        RecordingListener events;
        FATEngine engine(&events);
        engine.setSearchAllowed(allowAll);
        engine.SetDestFolder(dest);
        engine.SetKeepOverwritten(keep);
        ScanDriveNumbered(engine, 'E');
        EXPECT_EQ(saved("IMG_0005.JPG"), contents["IMG_0005.JPG"]) << "a deleted photo that is still there";
        EXPECT_EQ(saved("CLIP.MOV"), contents["CLIP.MOV"]) << "a live file is never checked";
        EXPECT_FALSE(fs::exists(fs::path(dest) / "IMG_0006.JPG"));
        // A kept file goes into a subfolder of its own, so it is not mixed up with good photos. In
        // both modes nothing appears under its name in the main folder.
        EXPECT_EQ(fs::exists(fs::path(dest) / "Overwritten/IMG_0006.JPG"), keep);
        EXPECT_EQ(engine.overwrittenCount(), 1);
        // Kept overwritten files count as saved: IMG_0005, CLIP.MOV and IMG_0006 make 3, against 2
        // without the last.
        EXPECT_EQ(engine.savedCount(), keep ? 3 : 2);
        // The notice comes through the error events in both modes, with an ending that tells what
        // became of the file.
        const std::string said = "1 deleted file(s) had been overwritten by other data and " +
                                 (keep ? "were saved into " + dest + "Overwritten/" : std::string("were not saved"));
        EXPECT_NE(std::find(events.errors.begin(), events.errors.end(), said), events.errors.end())
            << ::testing::PrintToString(events.errors);
    }
}

TEST_F(FatCardTest, LongNamesSpellingATypeWithFourLettersAreWanted) {
    image = tmp / "spellings.img";
    makeFatImage(image, 16384, 16, "-s 4");
    put("scan of old photo nr 2.jpeg", makeContent(4000, 31), "::scan of old photo nr 2.jpeg");
    put("deleted scan.jpeg", makeContent(4000, 32), "::deleted scan.jpeg");
    put("page.tiff", makeContent(3000, 33, false), "::page.tiff");
    put("notes.text", makeContent(1000, 34, false), "::notes.text");
    mtools(image, "mdel", "'::deleted scan.jpeg'");
    useDrives("E=" + image.string() + ",removable");
    FATEngine engine;
    // The catalogue's extensions: three letters each.
    engine.setSearchAllowed([](const std::string& e) { return e == "JPG" || e == "jpg" || e == "TIF" || e == "tif"; });
    engine.SetDestFolder(dest);
    ScanDriveNumbered(engine, 'E');
    EXPECT_EQ(saved("scan of old photo nr 2.jpeg"), contents["scan of old photo nr 2.jpeg"]);
    EXPECT_EQ(saved("page.tiff"), contents["page.tiff"]);
    EXPECT_FALSE(fs::exists(fs::path(dest) / "notes.text"));
    // The deleted one keeps its long name but for the first letter.
    bool deletedSaved = false;
    // The first letter is not predictable, so the file is searched for by the rest of its name. If
    // none matches, deletedSaved stays false and the test fails.
    for (const auto& e : fs::directory_iterator(dest))
        if (e.path().filename().string().find("eleted scan.jpeg") != std::string::npos)
            deletedSaved = readFileBytes(e.path()) == contents["deleted scan.jpeg"];
    EXPECT_TRUE(deletedSaved);
}

TEST_F(FatCardTest, ADeletedFileWrittenIntoTheHolesBetweenLiveFilesComesBackWhole) {
    // Small photos fill the card; every second one is deleted; a bigger file
    // is written into the holes (fragmented around the live ones) and deleted.
    image = tmp / "holes.img";
    makeFatImage(image, 16384, 16, "-s 4");
    for (int i = 1; i <= 6; ++i) {
        const std::string n = "IMG_000" + std::to_string(i) + ".JPG";
        // 2000 bytes fit into one cluster of 2048, so each photo takes exactly one and a deleted
        // photo leaves a hole of one cluster.
        put(n, makeContent(2000, 40 + i), "::" + n);
    }
    mtools(image, "mdel", "::IMG_0002.JPG ::IMG_0004.JPG");
    // 5500 bytes need 3 clusters. The six photos lie in clusters 2 to 7, the holes are 3 and 5, so
    // the file gets 3, 5 and 8. After its deletion the engine must start at 3 and pass over 4, 6
    // and 7, which the table still shows in use.
    put("IMG_0009.JPG", makeContent(5500, 49), "::IMG_0009.JPG");
    mtools(image, "mdel", "::IMG_0009.JPG");
    useDrives("E=" + image.string() + ",removable");
    FATEngine engine;
    engine.setSearchAllowed(allowAll);
    engine.SetDestFolder(dest);
    ScanDriveNumbered(engine, 'E');
    EXPECT_EQ(saved("IMG_0009.JPG"), contents["IMG_0009.JPG"]) << "clusters of the live photos skipped";
    for (int i : {1, 3, 5, 6}) {
        const std::string n = "IMG_000" + std::to_string(i) + ".JPG";
        EXPECT_EQ(saved(n), contents[n]) << n;
    }
}

TEST_F(FatCardTest, DeletedCameraFilesOfEveryTypeGetTheirFirstLetterBack) {
    image = tmp / "letters.img";
    makeFatImage(image, 16384, 16, "-s 4");
    // Each name is paired with the opening bytes of its format, so that the deleted file still
    // looks like its type when it is checked. The first entry has a WAV extension with the MVI_
    // prefix, so the extension alone does not settle the letter.
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"MVI_0013.WAV", std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"MVI_0014.MOV", {0, 0, 0, 0x14, 'f', 't', 'y', 'p', 'q', 't', ' ', ' '}},
        {"SAM_0001.JPG", {0xFF, 0xD8, 0xFF, 0xE1}},
        {"DJI_0002.MP4", {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}},
    };
    for (auto [name, start] : files) {
        std::vector<std::uint8_t> content = makeContent(3000, 60, false);
        std::copy(start.begin(), start.end(), content.begin());
        put(name, content, "::" + name);
    }
    // Deleting starts after the last file is written; otherwise a later file could take the
    // clusters of one already deleted.
    for (const auto& f : files) mtools(image, "mdel", "::" + f.first);
    useDrives("E=" + image.string() + ",removable");
    FATEngine engine;
    engine.setSearchAllowed(allowAll);
    engine.SetDestFolder(dest);
    ScanDriveNumbered(engine, 'E');
    // Deletion overwrites the first byte of a short name, so MVI_0013.WAV is left as ?VI_0013.WAV
    // and DJI_0002.MP4 as ?JI_0002.MP4. The missing letter has to be worked out from what remains.
    for (const auto& [name, start] : files) EXPECT_EQ(saved(name), contents[name]) << name;
}

TEST_F(FatCardTest, AFormattedCardUsedAgainGivesBackItsOldFilesByName) {
    // A card full of photos in a folder big enough to need several clusters,
    // formatted again in the camera (table and root blank, data kept), then
    // a few new photos: they take the first clusters, the old folder's first
    // one among them.
    image = tmp / "reused.img";
    makeFatImage(image, 40960, 32, "-s 1");
    mtools(image, "mmd", "::DCIM ::DCIM/100CANON");
    std::vector<std::string> old;
    for (int i = 1; i <= 40; ++i) {
        char name[32];
        // Such a name has 29 characters and needs 3 long-name entries and a short one, 128 bytes
        // in all. A cluster of 512 bytes thus lists about 4 files, and the folder spreads over 11
        // clusters, most of which can outlive the loss of the first.
        std::snprintf(name, sizeof name, "holiday picture number %02d.jpg", i);
        old.push_back(name);
        put(name, makeContent(3000 + 37 * i, 70 + i), std::string("::DCIM/100CANON/") + name);
    }
    // The same cluster size on the same image gives the same layout, so the cluster numbers in the
    // old entries still point to the right places.
    mustRun("mkfs.fat -F 32 -s 1 -i 87654321 '" + image.string() + "' >/dev/null");
    mtools(image, "mmd", "::DCIM ::DCIM/100CANON");
    put("IMG_0001.JPG", makeContent(20000, 200), "::DCIM/100CANON/IMG_0001.JPG");
    useDrives("E=" + image.string() + ",removable");
    FATEngine engine;
    engine.setSearchAllowed(allowAll);
    engine.SetDestFolder(dest);
    ScanDriveNumbered(engine, 'E');
    EXPECT_EQ(saved("IMG_0001.JPG"), contents["IMG_0001.JPG"]);
    int back = 0;
    // Counts a photo only when both name and bytes are right. The file sizes all differ, so one
    // photo saved under another's name does not pass.
    for (const std::string& name : old)
        if (fs::exists(fs::path(dest) / name) && saved(name) == contents[name]) ++back;
    // The new folders and photo took the clusters of the old folder's start
    // and of the first old photos (entries and data); of the rest, 24 are
    // still listed in the folder's surviving clusters and come back exactly,
    // under their names.
    EXPECT_GE(back, 24) << back << " of " << old.size();
}

TEST_F(FatCardTest, TheCardsFolderTreeIsKeptOnRequest) {
    image = tmp / "tree.img";
    makeFatImage(image, 16384, 16, "-s 4");
    mtools(image, "mmd", "::DCIM ::DCIM/100CANON ::DCIM/101CANON");
    put("a", makeContent(3000, 80), "::DCIM/100CANON/IMG_0001.JPG");
    put("b", makeContent(3000, 81), "::DCIM/101CANON/IMG_0001.JPG");
    put("c", makeContent(3000, 82), "::ROOT.JPG");
    useDrives("E=" + image.string() + ",removable");
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "tree" : "flat");
        fs::remove_all(dest);
        FATEngine engine;
        engine.setSearchAllowed(allowAll);
        engine.SetDestFolder(dest);
        engine.SetKeepFolders(keep);
        ScanDriveNumbered(engine, 'E');
        if (keep) {
            // With the tree kept, the two files no longer collide, so both have their plain name.
            // ROOT.JPG lies at the top of the card and lands in the destination itself in either
            // mode.
            EXPECT_EQ(saved("DCIM/100CANON/IMG_0001.JPG"), contents["a"]);
            EXPECT_EQ(saved("DCIM/101CANON/IMG_0001.JPG"), contents["b"]);
        } else {
            EXPECT_TRUE(fs::exists(fs::path(dest) / "IMG_0001.JPG"));   // the two side by side, one renamed
            EXPECT_FALSE(fs::exists(fs::path(dest) / "DCIM"));
        }
        EXPECT_EQ(saved("ROOT.JPG"), contents["c"]);
    }
}

// The standard name lists beside the program: the engine says which one it
// could not read and shows nothing; the front end composes the warning.
TEST_F(FatEngineTest, UnreadableStandardNameListsAreToldNotShown) {
    // dirs and files say which lists are created for the case; textStart is the key of the text
    // the warning must begin with, and is empty where no warning is due.
    struct Case { const char* what; bool dirs; bool files; StandardNameLists lists; const char* textStart; };
    const Case cases[] = {
        {"both lists", true, true, StandardNameLists::Read, ""},
        {"no folder list", false, true, StandardNameLists::FolderListUnreadable, "LANG377"},
        {"no file list", true, false, StandardNameLists::FileListUnreadable, "LANG380"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so that a list written for one case is not found by the next.
        const fs::path folder = tmp.path() / c.what;
        fs::create_directories(folder);
        if (c.dirs) std::ofstream(folder / "stddirs.lis") << "DCIM\n";
        if (c.files) std::ofstream(folder / "stdfiles.lis") << "IMG_\n";
        // The path has to be set before the engine is built, because the state of the lists is
        // asked for right after construction, without a scan.
        frmPasser().setAppPath(folder.string());
        FATEngine engine;
        EXPECT_EQ(engine.standardNameLists(), c.lists);
        EXPECT_TRUE(scripted.boxes.empty());
        const std::string text = StandardNameListsText(engine.standardNameLists());
        EXPECT_EQ(text.empty(), c.lists == StandardNameLists::Read);
        if (*c.textStart) EXPECT_EQ(text.rfind(frmPasser().text(c.textStart), 0), 0u) << text;
    }
}

TEST_F(FatEngineTest, ADriveThatCannotBeOpenedEndsEachScanAndIsToldNotShown) {
    // Not an empty card: without a drive there is no boot sector to fall back from.
    useDrives("E=" + (tmp.path() / "gone.img").string() + ",removable");
    RecordingListener listener;
    FATEngine engine(&listener);
    engine.SetDestFolder(dest);
    // The same engine scans twice and the messages add up in the listener: 1 after the first scan,
    // 2 after the second. An engine that remembered having told it would fail in the second round.
    for (std::size_t scan = 1; scan <= 2; ++scan) {
        try {
            ScanDrive(engine, 'E');
            ADD_FAILURE() << "scan " << scan << " passed for an empty card";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.failure(), Failure::BootSectorUnreadable);
        }
        ASSERT_EQ(listener.notOpened.size(), scan) << "told once in each scan";
        EXPECT_EQ(listener.notOpened.back().rfind(frmPasser().text("LANG384"), 0), 0u) << listener.notOpened.back();
    }
    // A reader with no card: nothing to tell here (the run says once that
    // the reader stopped answering).
    useDrives("E=,removable");
    EXPECT_THROW(ScanDrive(engine, 'E'), EngineError);
    // Still the 2 messages from the loop: the drive with an empty path raises the error but adds
    // no message.
    EXPECT_EQ(listener.notOpened.size(), 2u);
    EXPECT_TRUE(scripted.boxes.empty());
}
