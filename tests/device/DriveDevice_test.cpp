/*
 * Checks how a drive is opened, read, written and measured by comparing DriveDevice with the image
 * behind it. The usual path is to make an image, name it and its faults in the drive text, build a
 * DriveDevice by drive number and compare its result with the file's own bytes. A device built
 * with true as its second argument is for writing; without it, writes are refused. Errors are
 * expected in IoResult or in the reason string, and many tests check that no message box appeared.
 * The loop and FUSE tests skip where the machine cannot set them up.
 */
#include "DeviceFixture.h"

#include "camrescue/device/Device.h"
#include "camrescue/device/DiskSpace.h"
#include "camrescue/device/DriveDevice.h"
#include "camrescue/platform/RaisedError.h"

#include <sys/mount.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace camrescue::test {
namespace {

// Drive numbers count the letters from A = 1, so E is 5 and F is 6.
constexpr std::uint8_t E = 5;
constexpr std::uint8_t F = 6;

using DriveDeviceTest = DeviceTest;

std::vector<std::uint8_t> readOf(Device& d, std::uint64_t at, std::size_t n, IoResult* result = nullptr) {
    std::vector<std::uint8_t> out(n);
    const IoResult r = d.readAt(at, out);
    if (result) *result = r;
    // Cut to what was really read, so an empty result means that no bytes arrived. The error in
    // result tells the end of the drive, 0, from a failure.
    out.resize(r.bytes);
    return out;
}

TEST_F(DriveDeviceTest, TheSizeAndSectorSizeOfAnImageAreExact) {
    std::string img = sparseImage("card.img", 1536000);  // 3000 sectors
    useDrives("E=" + img + ",removable;F=,removable;G=/nonexistent/card.img,removable");
    DriveGeometry g;
    ASSERT_TRUE(QueryGeometry(E, g));
    EXPECT_EQ(g.BytesPerSector, 512);
    EXPECT_EQ(g.TotalSectors, 3000);
    EXPECT_EQ(DriveSizeBytes(E), 1536000u);
    DriveDevice card(E);
    EXPECT_EQ(card.size(), 1536000u);
    EXPECT_EQ(card.sectorSize(), 512u);
    EXPECT_FALSE(card.writable());

    // A reader without a medium, an image that is not there, a letter not in
    // the map: nothing to query, the record untouched.
    for (std::uint8_t drive : {F, std::uint8_t{7}, std::uint8_t{9}}) {
        DriveGeometry kept;
        // A mark value: finding it again shows that a failed query left the caller's record alone.
        // The loop covers F without a medium, G = 7 with a missing file and I = 9, which the map
        // does not have.
        kept.BytesPerSector = 777;
        EXPECT_FALSE(QueryGeometry(drive, kept)) << int(drive);
        EXPECT_EQ(kept.BytesPerSector, 777);
        EXPECT_EQ(DriveSizeBytes(drive), 0u);
    }
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(DriveDeviceTest, PositionsPastTheSigned32BitSectorRangeAreRead) {
    // 2^32 + 8 sectors of 512 bytes (a 2 TB card has 3.9 billion).
    const std::uint64_t sectors = (std::uint64_t{1} << 32) + 8;
    // ftruncate only sets the length, so this file of about 2 TiB takes up little room on a file
    // system with sparse files; just the two marker sectors are written.
    std::string img = sparseImage("huge.img", sectors * 512);
    std::vector<std::uint8_t> marker(512);
    for (std::size_t i = 0; i < marker.size(); ++i) marker[i] = static_cast<std::uint8_t>(i * 7 + 3);
    writeAt(img, (sectors - 1) * 512, marker);
    // 2^31 is the first sector number that a signed 32-bit integer cannot hold. Its byte offset is
    // 2^40.
    writeAt(img, (std::uint64_t{1} << 31) * 512, marker);
    useDrives("E=" + img + ",removable");
    DriveDevice card(E);
    EXPECT_EQ(GeometryOf(card).TotalSectors, static_cast<std::int64_t>(sectors));
    // This is sector 2^32 + 7. Cut to 32 bits it would become sector 7, a hole full of zeros, so
    // the marker matches only if the whole position is kept.
    EXPECT_EQ(readOf(card, (sectors - 1) * 512, 512), marker);   // the last sector
    EXPECT_EQ(readOf(card, (std::uint64_t{1} << 31) * 512, 512), marker);
    EXPECT_EQ(readOf(card, (std::uint64_t{1} << 31) * 512 - 512, 512), std::vector<std::uint8_t>(512, 0));   // a hole
    EXPECT_TRUE(readOf(card, sectors * 512, 512).empty());   // past the end
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(DriveDeviceTest, ReadsStayInsideTheDrive) {
    std::string img = patternImage("card.img", 64);
    useDrives("E=" + img + ",removable");
    DriveDevice card(E);
    EXPECT_EQ(readOf(card, 10 * 512, 1024), readAt(img, 10 * 512, 1024));
    IoResult r;
    // Sector 63 is the last one, so only half of the 1024 bytes exist. The read comes back short
    // with error 0, which is why a caller has to compare the byte count and not just the error.
    EXPECT_EQ(readOf(card, 63 * 512, 1024, &r), readAt(img, 63 * 512, 512));   // across the end: what lies before it
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(readOf(card, 64 * 512, 512, &r).empty());
    EXPECT_EQ(r.error, 0);   // the end, no error
}

TEST_F(DriveDeviceTest, ADriveThatCannotBeOpenedSaysWhyAndShowsNothing) {
    const std::string good = patternImage("good.img", 8);
    const std::string mapped = patternImage("mapped.img", 8);
    writeFileBytes(mapped + ".map", std::vector<std::uint8_t>{'x', '\n'});
    struct Case {
        std::string drives;
        bool opens;
        std::string why;   // the start of the reason; "" = none to say
        bool stoppedAnswering;
    };
    const Case cases[] = {
        {"E=" + (dir_ / "missing.img").string() + ",removable", false,
         "The drive cannot be opened for reading. Error " + std::to_string(ENOENT), false},
        // No card in the reader: gone, which the passes say once themselves.
        {"E=,removable", false, "", true},
        {"E=" + mapped + ",removable", false, "The map beside the image cannot be read", false},
        {"E=" + good + ",removable", true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drives);
        useDrives(c.drives);
        // ui_ lives for the whole test, so a box from one case would otherwise count against the
        // next.
        ui_.boxes.clear();
        DriveDevice card(E);
        std::string why;
        EXPECT_EQ(card.open(&why), c.opens);
        // rfind at position 0 is a prefix test. An empty prefix matches any text, so the next
        // check is needed to prove that no reason was given when none is expected.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        EXPECT_EQ(why.empty(), c.why.empty()) << why;
        std::vector<std::uint8_t> sector(512);
        const IoResult r = card.readAt(0, sector);
        EXPECT_EQ(r.complete(sector.size()), c.opens);
        if (!c.opens) {
            // The two errors keep the cases apart: ENODEV for a reader that has no card, EIO for
            // an image that is missing or whose map cannot be read.
            EXPECT_EQ(r.error, c.stoppedAnswering ? ENODEV : EIO);
        }
        // The result is dropped; the call is here to show that asking a drive that may not be open
        // brings up no message box.
        card.dataFrom(0);
        EXPECT_TRUE(ui_.boxes.empty());
        EXPECT_EQ(card.stoppedAnswering(), c.stoppedAnswering);
        EXPECT_FALSE(card.serviceSaid()) << "no reason here is the device service's";
    }
}

TEST_F(DriveDeviceTest, BadRangesFailReadsThatTouchThemOnly) {
    std::string img = patternImage("card.img", 200);
    // Both ends of a range count as bad, and ranges may be joined with a plus or a comma. Bad here
    // are sectors 100 to 109, 150, 180 and 181.
    useDrives("E=" + img + ",removable,bad=100-109+150-150,180-181");
    DriveDevice card(E);
    struct Case { std::uint64_t at, bytes; bool ok; };
    const Case cases[] = {
        {90 * 512, 10 * 512, true},  {90 * 512, 11 * 512, false}, {100 * 512, 512, false}, {109 * 512, 512, false},
        {110 * 512, 16 * 512, true}, {149 * 512, 512, true},      {150 * 512, 512, false}, {151 * 512, 512, true},
        {180 * 512, 512, false},     {181 * 512, 512, false},     {182 * 512, 512, true},  {0, 16 * 512, true},
        {100 * 512 + 500, 10, false}, {99 * 512 + 500, 10, true}, {99 * 512 + 505, 10, false},
    };
    // What counts is whether the byte range touches a bad sector. Ten bytes from byte 500 of
    // sector 99 end at 510 and succeed; ten bytes from 505 end at 515, three of them in sector
    // 100, and fail. Eleven sectors from 90 reach sector 100 and fail too, where ten do not.
    for (const Case& c : cases) {
        IoResult r;
        readOf(card, c.at, c.bytes, &r);
        EXPECT_EQ(r.complete(c.bytes), c.ok) << c.at << "+" << c.bytes;
        if (!c.ok) {
            EXPECT_EQ(r.error, EIO);
        }
    }
    // A bad sector gives EIO and leaves the drive present; only a drive that is gone counts as no
    // longer answering.
    EXPECT_FALSE(card.stoppedAnswering());
}

TEST_F(DriveDeviceTest, AReaderPulledAfterNAccessesFailsEverythingAfter) {
    std::string img = patternImage("card.img", 16);
    useDrives("E=" + img + ",removable,gone=3");
    DriveDevice card(E);
    IoResult r;
    // With gone=3 these three reads use up the count, and the fourth access is the first to fail.
    for (std::uint64_t s = 0; s < 3; ++s) EXPECT_EQ(readOf(card, s * 512, 512).size(), 512u);
    EXPECT_FALSE(card.stoppedAnswering());
    readOf(card, 3 * 512, 512, &r);
    EXPECT_EQ(r.error, ENODEV);
    EXPECT_TRUE(card.stoppedAnswering());
    // Opened again, it still does not answer, quietly: the pass reading it
    // says once that it went away.
    card.release();
    EXPECT_FALSE(card.open(nullptr));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(readOf(card, 0, 512).empty());
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_TRUE(card.stoppedAnswering());
    // Put back: it answers again.
    DriveEntry e = *DriveMap::instance().entry('E');
    // entry() was copied into e, so the change takes effect only once setEntry puts it back. The
    // read after that works without an explicit open.
    e.goneAfter.reset();
    DriveMap::instance().setEntry(e);
    EXPECT_EQ(readOf(card, 0, 512), readAt(img, 0, 512));
    EXPECT_FALSE(card.stoppedAnswering());
}

TEST_F(DriveDeviceTest, OpenedAgainItReadsTheCardNowInTheReader) {
    const std::string small = patternImage("small.img", 16), large = patternImage("large.img", 64);
    useDrives("E=" + small + ",removable");
    DriveDevice card(E);
    ASSERT_EQ(card.size(), 16u * 512);
    EXPECT_EQ(readOf(card, 0, 512), readAt(small, 0, 512));
    // The device has to let go of the small image first; the next read then opens whatever the
    // entry names by that time.
    card.release();
    DriveEntry e = *DriveMap::instance().entry('E');
    e.sourcePath = large;   // another card in the same reader
    DriveMap::instance().setEntry(e);
    // Sector 40 lies past the 16 sectors of the small image, so these bytes can only come from the
    // large one.
    EXPECT_EQ(readOf(card, 40 * 512, 512), readAt(large, 40 * 512, 512));
    EXPECT_EQ(card.size(), 64u * 512);
}

TEST_F(DriveDeviceTest, ADriveMadeForReadingNeverWritesAndOneMadeForWritingDoes) {
    std::string img = patternImage("card.img", 32);
    useDrives("E=" + img + ",removable,badwrite=4-5");
    const std::vector<std::uint8_t> data(1024, 0x5A);
    DriveDevice reading(E);
    EXPECT_EQ(reading.writeAt(512, data).error, EACCES);
    EXPECT_NE(readAt(img, 512, 512), std::vector<std::uint8_t>(512, 0x5A));

    // Held by pointer so that the test can destroy the device before it looks at the file.
    auto writing = std::make_unique<DriveDevice>(E, true);
    ASSERT_TRUE(writing->open(nullptr));
    EXPECT_TRUE(writing->writable());
    struct Case { std::uint64_t at; std::size_t written; int error; };
    const Case cases[] = {
        {6 * 512, 1024, 0},
        {4 * 512, 0, EIO},      // a sector that cannot be written
        {3 * 512, 0, EIO},
        {31 * 512, 512, 0},     // the drive's end: what fits
        {32 * 512, 0, ENOSPC},  // past it
    };
    // Each write is two sectors long. At sector 3 the second half meets bad sector 4, and nothing
    // is written, not even the good sector 3. At sector 31 one sector is left, so 512 bytes go in.
    for (const Case& c : cases) {
        const IoResult w = writing->writeAt(c.at, data);
        EXPECT_EQ(w.bytes, c.written) << c.at;
        // The error is compared only when nothing was written; for a short or full write the byte
        // count is the result.
        if (c.written == 0) {
            EXPECT_EQ(w.error, c.error) << c.at;
        }
    }
    writing.reset();   // closed: what it wrote is on the drive
    EXPECT_EQ(readAt(img, 6 * 512, 1024), data);
    EXPECT_EQ(std::filesystem::file_size(img), 32u * 512);   // the drive never grows
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(DriveDeviceTest, ADriveThatCannotBeOpenedForWritingSaysWhy) {
    useDrives("F=,removable");
    DriveDevice card(F, true);
    std::string why;
    EXPECT_FALSE(card.open(&why));
    // An empty reader gives a reason when opened for writing, while opening it for reading leaves
    // the reason empty. The write that follows reports ENODEV, not ENOMEDIUM.
    EXPECT_EQ(why, "The drive cannot be opened for writing. Error " + std::to_string(ENOMEDIUM));
    EXPECT_EQ(card.writeAt(0, std::vector<std::uint8_t>(512)).error, ENODEV);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(DriveDeviceTest, CapacityAndFreeSpace) {
    std::string img = sparseImage("card.img", 1024209920ULL);
    useDrives("E=" + img + ",removable;F=,removable");
    EXPECT_EQ(GetDiskCapacity("E:"), "1024209920");
    EXPECT_EQ(GetDiskCapacity("E:\\"), "1024209920");
    EXPECT_EQ(GetDiskCapacity("e:"), "1024209920");
    EXPECT_EQ(GetDiskCapacity("F:"), "0");
    EXPECT_EQ(GetDiskCapacity("Q:"), "0");
    // For an image drive the free space equals the whole capacity: the drive counts as room,
    // whatever the image holds.
    EXPECT_DOUBLE_EQ(GetDiskFreeBytes("E:\\"), 1024209920.0);

    // A folder path: the file system it lives on; a folder not yet made counts
    // as its nearest existing parent.
    std::string capacity = GetDiskCapacity(dir_.path().string());
    EXPECT_GT(std::stod(capacity), 0.0);
    double free = GetDiskFreeBytes((dir_ / "not" / "yet").string());
    EXPECT_GT(free, 0.0);
    // Free space can never exceed the capacity of the same file system, so this also shows that
    // the unmade folder was measured on the file system of dir_.
    EXPECT_LE(free, std::stod(capacity));
    EXPECT_EQ(GetDiskCapacity(""), "0");
    EXPECT_EQ(DriveName(5), "E:");
    EXPECT_EQ(DriveName(1), "A:");
}

// ---------------------------------------------------------------------------
TEST_F(DriveDeviceTest, ABusyBlockDeviceIsNeverOpenedForWriting) {
    std::string img = patternImage("card.img", 2048);
    LoopDevice loop(img);
    if (loop.node().empty()) GTEST_SKIP() << "no loop device can be set up on this machine";
    useDrives("E=" + loop.node() + ",removable");

    DriveGeometry g;
    ASSERT_TRUE(QueryGeometry(E, g));
    EXPECT_EQ(g.BytesPerSector, 512);
    EXPECT_EQ(g.TotalSectors, 2048);
    {
        // The braces end this reading device before the exclusive open below.
        DriveDevice card(E);
        EXPECT_EQ(readOf(card, 5 * 512, 512), readAt(img, 5 * 512, 512));
    }

    // Someone else holds the device exclusively (as a mount does).
    int holder = ::open(loop.node().c_str(), O_RDONLY | O_EXCL);
    // On Linux, O_EXCL without O_CREAT claims a block device, and another exclusive open of it
    // fails with EBUSY.
    ASSERT_GE(holder, 0);
    std::string err;
    EXPECT_FALSE(DriveDevice(E, true).open(&err));
    EXPECT_EQ(err, "The drive cannot be opened for writing. Error " + std::to_string(EBUSY));
    ::close(holder);

    // Mounted: refused the same way (only where mounting is allowed here).
    // A destination folder inside the mount lies on the drive, whether the
    // drive names the device or the image file behind it.
    if (haveTool("mkfs.ext4") && runCommand("mkfs.ext4 -q '" + loop.node() + "' >/dev/null 2>&1") == 0) {
        TempDir mnt;
        if (::mount(loop.node().c_str(), mnt.path().c_str(), "ext4", 0, nullptr) == 0) {
            // Declared after mnt and therefore destroyed before it, so the file system is
            // unmounted while its directory still exists. It also has to be gone before the last
            // open for writing below.
            struct Unmount {
                std::string path;
                ~Unmount() { ::umount(path.c_str()); }
            } unmount{mnt.path().string()};
            err.clear();
            EXPECT_FALSE(DriveDevice(E, true).open(&err));
            EXPECT_EQ(err, "The drive cannot be opened for writing. Error " + std::to_string(EBUSY));
            std::string source;
            // Neither folder has been made, so the answer has to come from the part of the path
            // that does exist, the mount point.
            EXPECT_TRUE(PathLiesOnDrive((mnt.path() / "My Recovered Device" / "Deep Scan").string(), E, &source));
            EXPECT_EQ(source, loop.node());
            EXPECT_FALSE(PathLiesOnDrive(dir_.path().string(), E));

            DriveEntry image = *DriveMap::instance().entry('E');
            // E stays in the map: the copy under a new letter becomes a second drive that names
            // the image file itself.
            image.letter = 'F';
            image.sourcePath = img;
            DriveMap::instance().setEntry(image);
            EXPECT_TRUE(PathLiesOnDrive(mnt.path().string(), 6, &source));
            // The source is what the asked drive names, here the image, although the mount was
            // made from the loop device.
            EXPECT_EQ(source, img);

            // A second loop device over the same image is the same card.
            LoopDevice other(img);
            if (!other.node().empty()) {
                image.letter = 'G';
                image.sourcePath = other.node();
                DriveMap::instance().setEntry(image);
                EXPECT_TRUE(PathLiesOnDrive(mnt.path().string(), 7, &source));
            }
        }
    }
    err.clear();
    // Nobody holds the device any more. That this open succeeds shows the refusals above came from
    // the holder and not from the device.
    DriveDevice writing(E, true);
    ASSERT_TRUE(writing.open(&err)) << err;
    const std::vector<std::uint8_t> data(512, 0x77);
    EXPECT_EQ(writing.writeAt(0, data).bytes, data.size());
}

// An image mounted through FUSE (ntfs-3g here): a folder in the mount is on
// the image, though the mount's device is no block device at all.
TEST_F(DriveDeviceTest, AFolderInAFuseMountOfTheImageLiesOnIt) {
    if (::geteuid() != 0 || !haveTool("ntfs-3g") || !haveTool("mkfs.ntfs") || !haveTool("fusermount") ||
        ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root, /dev/fuse, ntfs-3g and mkfs.ntfs";
    const std::string img = (dir_ / "ntfs.img").string();
    // 16 MiB of empty file is formatted in place; mkfs.ntfs needs -F to accept a regular file.
    ASSERT_EQ(runCommand("truncate -s 16M '" + img + "' && mkfs.ntfs -q -F -f '" + img + "' >/dev/null 2>&1"), 0);
    TempDir mnt;
    if (runCommand("ntfs-3g '" + img + "' '" + mnt.path().string() + "' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ntfs-3g cannot mount here";
    // Destroyed before mnt, so the FUSE mount ends before its directory goes, also when a check
    // fails.
    struct Unmount {
        std::string path;
        ~Unmount() { runCommand("fusermount -u '" + path + "' >/dev/null 2>&1"); }
    } unmount{mnt.path().string()};
    useDrives("E=" + img + ",removable");
    std::string source;
    EXPECT_TRUE(PathLiesOnDrive((mnt.path() / "out").string(), E, &source));
    EXPECT_EQ(source, img);
    EXPECT_FALSE(PathLiesOnDrive(dir_.path().string(), E));
}

TEST_F(DriveDeviceTest, ADeviceInMemoryStandsForTheDriveWithItsFaults) {
    std::vector<std::uint8_t> bytes(512 * 200);
    // Each byte holds the number of its sector, which fits because there are only 200. Two sectors
    // read from 120 thus start with 120 and end with 121.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / 512);
    const auto memory = std::make_shared<MemoryDevice>(bytes);
    // No file behind the entry: every read comes from memory.
    useDrives("E=memory:card,removable,bad=150-150");
    // Installed after useDrives, which resets the map, and before the first query, since the
    // entry's own source is not a file that could be opened.
    InstallDriveDevice(E, memory);
    DriveGeometry g;
    ASSERT_TRUE(QueryGeometry(E, g));
    EXPECT_EQ(g.TotalSectors, 200);
    DriveDevice card(E);
    const std::vector<std::uint8_t> out = readOf(card, 120 * 512, 1024);
    ASSERT_EQ(out.size(), 1024u);
    EXPECT_EQ(out.front(), 120);
    EXPECT_EQ(out.back(), 121);
    // Sector 149 is good, but the read also covers bad sector 150 and returns nothing at all.
    EXPECT_TRUE(readOf(card, 149 * 512, 1024).empty()) << "the entry's bad sectors fail over memory too";
    // A read-only device refuses to be opened for writing.
    DriveDevice writing(E, true);
    EXPECT_FALSE(writing.open(nullptr));
    // The refused open has not changed a byte of the device.
    EXPECT_EQ(memory->bytes(), bytes);
    InstallDriveDevice(E, nullptr);
    EXPECT_FALSE(QueryGeometry(E, g)) << "without the device the entry names no file";
}

}  // namespace
}  // namespace camrescue::test
