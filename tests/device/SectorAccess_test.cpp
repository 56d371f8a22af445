/*
 * Drives sector and byte access through drive numbers whose sources are image files, folders, loop
 * devices or a buffer in memory. The fixture tests describe their drives to useDrives, then call
 * the access functions, which keep a geometry record and an open handle per drive between calls,
 * so the order of querying, reading, opening for writing and closing decides what a later call
 * does. A failure shows in the return value, and, depending on the call, in errno, the last error
 * text, the stopped-answering flag or a message box collected in ui_.boxes. What reached an image
 * is checked with readAt, which takes the image's path and not a drive.
 */
#include "DeviceFixture.h"

#include "camrescue/device/Device.h"
#include "camrescue/device/DriveDevice.h"
#include "camrescue/platform/RaisedError.h"

#include <sys/mount.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace camrescue::test {
namespace {

// Drive numbers count letters from 1: A is 1, E is 5, F is 6. The literal 7 and 9 further down are
// therefore G and I.
constexpr std::uint8_t E = 5;
constexpr std::uint8_t F = 6;

using SectorAccessTest = DeviceTest;

// All four letters name the same image, so a difference in media class or removable flag can only
// come from the kind written after the path.
TEST_F(SectorAccessTest, GeometryOfAnImageIsExactAndMarksTheTableEntry) {
    std::string img = sparseImage("card.img", 1536000);  // 3000 sectors
    useDrives("E=" + img + ",removable;C=" + img + ",fixed;D=" + img + ",cdrom;A=" + img + ",floppy");
    DriveGeometry g;
    ASSERT_TRUE(GetGeometry(E, g));
    EXPECT_EQ(g.MediaClass, 2);
    EXPECT_EQ(g.Removable, 1);
    EXPECT_EQ(g.Cylinders, 3000);
    // One track of one sector per cylinder makes the cylinder count equal the sector count:
    // 1536000 / 512 = 3000. The product of the fields is then exact for any size, with no tail
    // lost to a larger cylinder.
    EXPECT_EQ(g.TracksPerCylinder, 1);
    EXPECT_EQ(g.SectorsPerTrack, 1);
    EXPECT_EQ(g.BytesPerSector, 512);
    EXPECT_EQ(g.TotalSectors, 3000);
    EXPECT_EQ(g.Spare, 0);
    EXPECT_TRUE(DriveGeometryKnown(E));
    EXPECT_EQ(TableGeometry(E).TotalSectors, 3000);
    EXPECT_FALSE(DriveHasHandle(E));  // the query handle is not kept

    // Drive number, then the expected media class and removable flag: C (3) is fixed and gives 3
    // and 0, D (4) is the cdrom and gives 2 and 1, A (1) is the floppy and gives 1 and 1.
    struct Case { std::uint8_t drive; std::int16_t media, removable; };
    for (Case c : {Case{3, 3, 0}, Case{4, 2, 1}, Case{1, 1, 1}}) {
        DriveGeometry x;
        ASSERT_TRUE(GetGeometry(c.drive, x)) << int(c.drive);
        EXPECT_EQ(x.MediaClass, c.media) << int(c.drive);
        EXPECT_EQ(x.Removable, c.removable) << int(c.drive);
    }
}

// Three ways for a query to fail: a reader with no source, a path that does not exist, and a
// letter without an entry. None may touch the caller's record.
TEST_F(SectorAccessTest, GeometryOfAReaderWithoutMediumFailsAndLeavesTheRecord) {
    useDrives("F=,removable;G=/nonexistent/card.img,removable");
    DriveGeometry g;
    // A size no query would return, so a write to the record during a failed call would show in
    // the check below.
    g.BytesPerSector = 777;
    EXPECT_FALSE(GetGeometry(F, g));
    EXPECT_FALSE(GetGeometry(7, g));
    EXPECT_FALSE(GetGeometry(9, g));  // a letter not in the map
    EXPECT_EQ(g.BytesPerSector, 777);
    EXPECT_FALSE(DriveGeometryKnown(F));  // the open failed: entry unchanged
}

TEST_F(SectorAccessTest, SectorNumbersPastTheSigned32BitRangeAreRead) {
    // 2^32 + 8 sectors of 512 bytes (a 2 TB card has 3.9 billion): the
    // geometry, and reads at sector numbers past 2^31 and 2^32, are 64-bit.
    const std::uint64_t sectors = (std::uint64_t{1} << 32) + 8;
    // The apparent size is 2^41 + 4096 bytes. The file is sparse, so only the written marker
    // sectors need real disk space, but the file system must allow a file this long.
    std::string img = sparseImage("huge.img", sectors * 512);
    std::vector<std::uint8_t> marker(512);
    for (std::size_t i = 0; i < marker.size(); ++i) marker[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The last sector is number 2^32 + 7. Cut to 32 bits it would become sector 7, a hole full of
    // zeros, so a truncated number cannot pass the comparison with the marker. Sector 2^31, marked
    // next, would turn negative as a signed 32-bit number.
    writeAt(img, (sectors - 1) * 512, marker);
    writeAt(img, (std::uint64_t{1} << 31) * 512, marker);
    useDrives("E=" + img + ",removable");
    DriveGeometry g;
    ASSERT_TRUE(GetGeometry(E, g));
    EXPECT_EQ(g.TotalSectors, static_cast<std::int64_t>(sectors));
    EXPECT_EQ(g.Cylinders, static_cast<std::int64_t>(sectors));

    std::vector<std::uint8_t> buf(512);
    ASSERT_TRUE(ReadSectors(E, static_cast<std::int64_t>(sectors - 1), 1, buf));   // the last sector
    EXPECT_EQ(buf, marker);
    ASSERT_TRUE(ReadSectors(E, std::int64_t{1} << 31, 1, buf));
    EXPECT_EQ(buf, marker);
    EXPECT_FALSE(ReadSectors(E, static_cast<std::int64_t>(sectors), 1, buf));      // past the end
    EXPECT_EQ(SectorBytePosition(std::int64_t{1} << 32, 512), std::int64_t{1} << 41);
    // The sector number is 2^55 - 1, and times 512 that is 2^64 - 512, beyond a signed 64-bit
    // position. The function answers -1 instead of a wrapped product.
    EXPECT_EQ(SectorBytePosition(std::numeric_limits<std::int64_t>::max() / 256, 512), -1);   // no overflow: refused
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(SectorAccessTest, SectorEightMillionOfASparseFiveGigabyteImageIsByte4096000000) {
    std::string img = sparseImage("five.img", 5000000000ULL);
    std::vector<std::uint8_t> marker(512);
    for (std::size_t i = 0; i < marker.size(); ++i) marker[i] = static_cast<std::uint8_t>(i * 13 + 1);
    writeAt(img, 4096000000ULL, marker);
    useDrives("E=" + img + ",removable");

    EXPECT_EQ(SectorBytePosition(8000000, 512), 4096000000LL);
    std::int64_t pos = SectorBytePosition(8000000, 512);
    // The position split into two signed 32-bit halves, the form WriteSectors takes. 4096000000 is
    // above 2^31, so the low half reads as 4096000000 - 4294967296 = -198967296 while the high
    // half stays 0. UnsignedPairValue joins such a pair again.
    EXPECT_EQ(static_cast<std::int32_t>(static_cast<std::uint32_t>(pos & 0xFFFFFFFF)), -198967296);
    EXPECT_EQ(static_cast<std::int32_t>(pos >> 32), 0);

    std::vector<std::uint8_t> buf(512);
    ASSERT_TRUE(ReadSectors(E, 8000000, 1, buf));
    EXPECT_EQ(buf, marker);
    // The sector before is still a hole.
    ASSERT_TRUE(ReadSectors(E, 7999999, 1, buf));
    EXPECT_EQ(buf, std::vector<std::uint8_t>(512, 0));
    EXPECT_TRUE(DriveHasHandle(E));  // kept for later reads
    EXPECT_TRUE(ui_.boxes.empty());
}

// The image has sectors 0 to 63. A request must fit both the caller's span and the drive, and one
// that does not is refused as a whole, not shortened.
TEST_F(SectorAccessTest, ReadsStayInsideTheCallersBufferAndTheDrive) {
    std::string img = patternImage("card.img", 64);
    useDrives("E=" + img + ",removable");
    std::vector<std::uint8_t> expected = readAt(img, 10 * 512, 2 * 512);

    // Room for exactly two sectors, guarded by canaries on both sides.
    std::vector<std::uint8_t> storage(4 + 1024 + 4, 0xCC);
    std::span<std::uint8_t> two(storage.data() + 4, 1024);
    ASSERT_TRUE(ReadSectors(E, 10, 2, two));
    EXPECT_TRUE(std::equal(two.begin(), two.end(), expected.begin()));

    // The read above left data in the span, so the filler is restored; otherwise the next check
    // could not tell an untouched buffer from a written one.
    std::fill(storage.begin(), storage.end(), 0xCC);
    EXPECT_FALSE(ReadSectors(E, 10, 3, two));  // too small: refused, not overrun
    // The whole storage is checked, not just the canaries: a refused read leaves even the two
    // sectors that would have fitted unwritten.
    EXPECT_TRUE(std::all_of(storage.begin(), storage.end(), [](std::uint8_t b) { return b == 0xCC; }));

    EXPECT_TRUE(ReadSectors(E, 10, 0, two));   // nothing to read
    EXPECT_FALSE(ReadSectors(E, 10, -1, two));
    EXPECT_FALSE(ReadSectors(E, -1, 1, two));  // before the start
    // Sectors 63 and 64 are asked for, but only 63 exists. The next line shows that 63 alone can
    // be read.
    EXPECT_FALSE(ReadSectors(E, 63, 2, two));  // across the end
    EXPECT_TRUE(ReadSectors(E, 63, 1, two));
    EXPECT_FALSE(ReadSectors(E, 64, 1, two));  // past the end
}

TEST_F(SectorAccessTest, ADriveWhoseGeometryQueryFailedCannotBeRead) {
    // A reader without a medium: the open for reading fails; the reason is
    // kept for the caller, which says it once (no box at every read).
    useDrives("F=,removable");
    std::vector<std::uint8_t> buf(512);
    EXPECT_FALSE(ReadSectors(F, 0, 1, buf));
    // errno is part of the result here: callers learn the reason from it, so nothing that could
    // change it may come between the failed read and this check.
    EXPECT_EQ(errno, ENOMEDIUM);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(LastDeviceErrorText(), "The drive cannot be opened for reading. Error " + std::to_string(ENOMEDIUM));
    EXPECT_TRUE(DriveStoppedAnswering(F));
}

TEST_F(SectorAccessTest, AnOpenThatFailsForAnotherReasonIsShown) {
    // An image that is not there: not a missing reader, so the box says why.
    useDrives("F=" + (dir_ / "missing.img").string() + ",removable");
    std::vector<std::uint8_t> buf(512);
    EXPECT_FALSE(ReadSectors(F, 0, 1, buf));
    ASSERT_EQ(ui_.boxes.size(), 1u) << "errno " << errno;
    // rfind with position 0 can match only at the very start, so this is a prefix test. The error
    // number at the end of the text is left open.
    EXPECT_EQ(ui_.boxes[0].text.rfind("The drive cannot be opened for reading. Error ", 0), 0u);
    EXPECT_EQ(ui_.boxes[0].title, "Drive access");
    EXPECT_EQ(ui_.boxes[0].icon, Icon::Exclamation);
    // Only a reader that is gone counts as no longer answering. A source path that does not exist
    // is an ordinary open failure, which is why it gets a box and leaves this flag clear.
    EXPECT_FALSE(DriveStoppedAnswering(F));
}

TEST_F(SectorAccessTest, ADriveDeviceTellsWhyItCannotBeOpenedOnceAndShowsNothing) {
    // The passes read through DriveDevice: what the classic routines show in
    // a box is told to the pass instead, once, however often it reads.
    const std::string good = patternImage("good.img", 8);
    const std::string mapped = patternImage("mapped.img", 8);
    // A .map file beside an image is taken as its map. This one holds no usable map, so opening
    // the drive fails although the image itself is fine.
    writeFileBytes(mapped + ".map", std::vector<std::uint8_t>{'x', '\n'});
    // `told` is the start of the expected message, not all of it. It is empty both for a readable
    // drive and for one without a medium; stoppedAnswering tells those two apart.
    struct Case {
        std::string drives;
        std::string told;   // "" = nothing told
        bool stoppedAnswering;
    };
    const Case cases[] = {
        {"E=" + (dir_ / "missing.img").string() + ",removable",
         "The drive cannot be opened for reading. Error " + std::to_string(ENOENT), false},
        {"E=,removable", "", true},   // no medium: the reader is gone, which the passes say themselves
        {"E=" + mapped + ",removable", "The map beside the image cannot be read", false},
        {"E=" + good + ",removable", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drives);
        useDrives(c.drives);
        // ui_ lives for the whole test, so boxes from an earlier case, if there were any, must not
        // count against this one.
        ui_.boxes.clear();
        std::vector<std::string> told;
        DriveDevice device(E, [&told](const std::string& text) { told.push_back(text); });
        std::vector<std::uint8_t> sector(512);
        // Only the first read decides `readable`. The second read and dataFrom are there to give
        // the device two more chances to repeat its message, which the size check below would
        // catch.
        const bool readable = device.readAt(0, sector).complete(sector.size());
        device.readAt(512, sector);
        device.dataFrom(0);
        EXPECT_EQ(readable, c.told.empty() && !c.stoppedAnswering);
        EXPECT_TRUE(ui_.boxes.empty());
        if (c.told.empty()) {
            EXPECT_TRUE(told.empty());
        } else {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].rfind(c.told, 0), 0u) << told[0];
            // The callback receives the same text that is kept as the last device error, so a pass
            // may use either.
            EXPECT_EQ(LastDeviceErrorText(), told[0]);
        }
        EXPECT_EQ(DriveStoppedAnswering(E), c.stoppedAnswering);
    }
}

// A known geometry entry is not necessarily a usable one: the failed query leaves the entry marked
// known with a sector size of zero, and reads rely on that entry.
TEST_F(SectorAccessTest, GeometryZeroFromAFailedQueryFailsEvenACountOfZero) {
    // The source opens but does not answer the query (here: a folder); the
    // entry is marked known with a zero sector size.
    TempDir folder;
    useDrives("E=" + folder.path().string() + ",removable");
    DriveGeometry g;
    EXPECT_FALSE(GetGeometry(E, g));
    EXPECT_TRUE(DriveGeometryKnown(E));
    EXPECT_EQ(TableGeometry(E).BytesPerSector, 0);

    // The medium is then readable, but the table still holds no sector size.
    DriveEntry entry = *DriveMap::instance().entry('E');
    entry.sourcePath = patternImage("late.img", 8);
    DriveMap::instance().setEntry(entry);
    std::vector<std::uint8_t> buf(512, 0xAB);
    EXPECT_FALSE(ReadSectors(E, 0, 1, buf));
    // A count of zero normally succeeds without reading, as in
    // ReadsStayInsideTheCallersBufferAndTheDrive. The zero sector size is checked before that
    // shortcut, so here it fails too.
    EXPECT_FALSE(ReadSectors(E, 0, 0, buf));
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::uint8_t b) { return b == 0xAB; }));
    EXPECT_TRUE(ui_.boxes.empty());

    // A new query mends it.
    ASSERT_TRUE(GetGeometry(E, g));
    // Only the repeated query replaced the zero sector size; changing the source path alone did
    // not.
    EXPECT_TRUE(ReadSectors(E, 1, 1, buf));
    // Sector 1 of a pattern image starts with byte 1, which also proves that the new source is the
    // one being read.
    EXPECT_EQ(buf[0], 1);
}

TEST_F(SectorAccessTest, BadRangesFailReadsThatTouchThemOnly) {
    std::string img = patternImage("card.img", 200);
    // Ranges are separated by a plus sign or a comma, and both ends are included: sectors 100 to
    // 109, sector 150 alone, and 180 to 181.
    useDrives("E=" + img + ",removable,bad=100-109+150-150,180-181");
    std::vector<std::uint8_t> buf(16 * 512);
    struct Case { std::int32_t first; std::int16_t count; bool ok; };
    // The pairs sit on the edges of the ranges. 90 + 10 covers 90 to 99 and passes, while 90 + 11
    // reaches 100 and fails. 95 + 16 covers 95 to 110, so good sectors at both ends do not save a
    // read with bad ones in the middle.
    const Case cases[] = {
        {90, 10, true},  {90, 11, false}, {100, 1, false}, {109, 1, false}, {110, 16, true},
        {149, 1, true},  {150, 1, false}, {151, 1, true},  {95, 16, false}, {180, 1, false},
        {181, 1, false}, {182, 1, true},  {0, 16, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadSectors(E, c.first, c.count, buf), c.ok) << c.first << "+" << c.count;

    // The byte helper sees the same ranges.
    std::vector<std::uint8_t> small(10);
    EXPECT_FALSE(ReadBytesAt(E, 100 * 512 + 500, small));
    EXPECT_TRUE(ReadBytesAt(E, 99 * 512 + 500, small));
    // Ten bytes from offset 505 of sector 99 end at 514, so the last three lie in bad sector 100.
    // From offset 500, as on the line above, they end at 509 and stay inside sector 99.
    EXPECT_FALSE(ReadBytesAt(E, 99 * 512 + 505, small));
    // Cleared first, so the EIO checked below must come from this read and not from the failures
    // before it.
    errno = 0;
    ASSERT_FALSE(ReadSectors(E, 100, 1, buf));
    EXPECT_EQ(errno, EIO);
}

TEST_F(SectorAccessTest, AReaderPulledAfterNAccessesFailsEverythingAfter) {
    std::string img = patternImage("card.img", 16);
    // The drive answers three accesses and is gone from the fourth on. The counter, not the sector
    // number, decides.
    useDrives("E=" + img + ",removable,gone=3");
    std::vector<std::uint8_t> buf(512);
    EXPECT_TRUE(ReadSectors(E, 0, 1, buf));
    EXPECT_TRUE(ReadSectors(E, 1, 1, buf));
    EXPECT_TRUE(ReadSectors(E, 2, 1, buf));
    EXPECT_FALSE(DriveStoppedAnswering(E));
    EXPECT_FALSE(ReadSectors(E, 3, 1, buf));
    EXPECT_EQ(errno, ENODEV);
    EXPECT_TRUE(DriveStoppedAnswering(E));
    // Sector 0 was read without trouble before, so this failure belongs to the drive and not to
    // the place read.
    EXPECT_FALSE(ReadSectors(E, 0, 1, buf));
    // Dropping the handle forces the calls that follow to open the drive again, which covers the
    // reopening path as well as the dead handle.
    CloseDrive(E);
    DriveGeometry g;
    EXPECT_FALSE(GetGeometry(E, g));
    // Reopening fails too, quietly: the engine reading it says the drive
    // went away, once, instead of a box at every read.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(ReadSectors(E, 0, 1, buf));
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_TRUE(DriveStoppedAnswering(E));
    // Put back: it answers again.
    DriveEntry e = *DriveMap::instance().entry('E');
    e.goneAfter.reset();
    DriveMap::instance().setEntry(e);
    EXPECT_TRUE(ReadSectors(E, 0, 1, buf));
    EXPECT_FALSE(DriveStoppedAnswering(E));
}



// OpenForWrite keeps a handle that is already there, even one opened for reading. Its success is
// therefore no proof that a write will work: the write itself fails with EACCES until CloseDrive
// has dropped the old handle.
TEST_F(SectorAccessTest, OpenForWriteReusesAReadHandleWhichRefusesTheWrite) {
    std::string img = patternImage("card.img", 32);
    useDrives("E=" + img + ",removable");
    std::vector<std::uint8_t> buf(512);
    ASSERT_TRUE(ReadSectors(E, 0, 1, buf));

    std::string err;
    ASSERT_TRUE(OpenForWrite(E, err));
    std::vector<std::uint8_t> data(512, 0x5A);
    std::int32_t low = 512, high = 0;
    EXPECT_FALSE(WriteSectors(E, low, high, data, 512, err));
    EXPECT_EQ(err, "WriteFile call failed. Error code=" + std::to_string(EACCES));
    EXPECT_NE(readAt(img, 512, 512), data);

    CloseDrive(E);
    EXPECT_FALSE(DriveHasHandle(E));
    // Closing drops the handle but keeps the geometry, so a later open needs no new query.
    EXPECT_TRUE(DriveGeometryKnown(E));
    CloseDrive(E);  // without a handle: nothing happens
    ASSERT_TRUE(OpenForWrite(E, err));
    err.clear();
    ASSERT_TRUE(WriteSectors(E, low, high, data, 512, err)) << err;
    // The position variables come back as they were. A caller writing in sequence must advance
    // them itself.
    EXPECT_EQ(low, 512);
    EXPECT_EQ(high, 0);
    CloseDrive(E);
    EXPECT_EQ(readAt(img, 512, 512), data);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(SectorAccessTest, WriteFailuresReportTheirOwnTexts) {
    std::string img = patternImage("card.img", 32);
    useDrives("E=" + img + ",removable,badwrite=4-5");
    // 2048 bytes are four sectors, the upper limit for the byte counts in the cases below.
    std::vector<std::uint8_t> data(2048, 0x11);
    std::string err;
    std::int32_t low = 0, high = 0;

    // No handle at all.
    EXPECT_FALSE(WriteSectors(E, low, high, data, 512, err));
    // WriteSectors does not open the drive itself. Without an OpenForWrite before it, it fails
    // while setting the position, with EBADF.
    EXPECT_EQ(err, "SetFilePointer call failed. Error code=" + std::to_string(EBADF));

    ASSERT_TRUE(OpenForWrite(E, err));
    struct Case { std::int32_t low, high, count; std::string error; };
    // A high half of -1 makes the position negative, hence EINVAL. 1024 bytes at sector 3 run into
    // bad sector 4. At sector 31, the last one, only 512 of 1024 bytes fit, which is reported as a
    // short write, while starting at sector 32 leaves no room at all and gives ENOSPC. Counts
    // above 2048 or below zero are turned down against the buffer size.
    const std::vector<Case> cases = {
        {0, -1, 512, "SetFilePointer call failed. Error code=" + std::to_string(EINVAL)},
        {4 * 512, 0, 512, "WriteFile call failed. Error code=" + std::to_string(EIO)},
        {3 * 512, 0, 1024, "WriteFile call failed. Error code=" + std::to_string(EIO)},
        {31 * 512, 0, 1024, "Tried to write 1024 bytes, but only managed to write 512"},
        {32 * 512, 0, 512, "WriteFile call failed. Error code=" + std::to_string(ENOSPC)},
        {0, 0, 4096, "Tried to write 4096 bytes, but the buffer holds only 2048"},
        {0, 0, -1, "Tried to write -1 bytes, but the buffer holds only 2048"},
    };
    for (const Case& c : cases) {
        std::int32_t l = c.low, h = c.high;
        err.clear();
        EXPECT_FALSE(WriteSectors(E, l, h, data, c.count, err)) << c.error;
        EXPECT_EQ(err, c.error);
    }
    // Sector 6 is the first one after the bad pair 4-5, so these writes show that the handle is
    // still usable after all the failures. A count of zero is a success.
    std::int32_t l = 6 * 512, h = 0;
    EXPECT_TRUE(WriteSectors(E, l, h, data, 0, err));
    EXPECT_TRUE(WriteSectors(E, l, h, data, 1024, err));
    CloseDrive(E);
    EXPECT_EQ(readAt(img, 6 * 512, 1024), std::vector<std::uint8_t>(1024, 0x11));
    EXPECT_EQ(std::filesystem::file_size(img), 32u * 512);  // the drive never grows
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(SectorAccessTest, OpenForWriteFailureShowsAndReturnsTheText) {
    TempDir ro;
    std::string img = (ro / "ro.img").string();
    writeFileBytes(img, std::vector<std::uint8_t>(4096, 0));
    useDrives("E=" + img + ",removable;F=,removable");
    std::string err;
    // Reading a drive without a medium shows no box, but opening it for writing does, with the
    // same text that is handed back in err.
    EXPECT_FALSE(OpenForWrite(F, err));
    std::string expected = "The drive cannot be opened for writing. Error " + std::to_string(ENOMEDIUM);
    EXPECT_EQ(err, expected);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, expected);
    EXPECT_EQ(ui_.boxes[0].title, "Drive access");
    EXPECT_EQ(ui_.boxes[0].icon, Icon::Exclamation);
}

TEST_F(SectorAccessTest, BytesAtLargeOffsetsThroughThe64BitHelpers) {
    std::string img = sparseImage("big.img", 4ULL * 1024 * 1024 * 1024 + 4096);  // past 4 GiB
    useDrives("E=" + img + ",removable");
    EXPECT_EQ(DriveSizeBytes(E), 4ULL * 1024 * 1024 * 1024 + 4096);
    std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7};
    std::string err;
    // The offset is 2^32 + 100, which would turn into 100 if cut to 32 bits. It is also no
    // multiple of 512, and the length is 7, so the helpers must cope with pieces of sectors.
    const std::uint64_t where = 4ULL * 1024 * 1024 * 1024 + 100;
    ASSERT_TRUE(WriteBytesAt(E, where, data, err)) << err;
    CloseDrive(E);
    std::vector<std::uint8_t> back(7);
    ASSERT_TRUE(ReadBytesAt(E, where, back));
    EXPECT_EQ(back, data);
    // 4093 + 7 = 4100, four bytes more than the 4096 that follow the 4 GiB mark. The read is
    // refused rather than shortened.
    EXPECT_FALSE(ReadBytesAt(E, 4ULL * 1024 * 1024 * 1024 + 4093, back));  // over the end
    EXPECT_EQ(readAt(img, where, 7), data);
}

TEST_F(SectorAccessTest, CapacityAndFreeSpace) {
    std::string img = sparseImage("card.img", 1024209920ULL);
    useDrives("E=" + img + ",removable;F=,removable");
    // The capacity is returned as decimal text. Letter case and a trailing backslash make no
    // difference, and a drive without a medium or without an entry gives "0", so the caller cannot
    // tell these failures from an empty drive.
    EXPECT_EQ(GetDiskCapacity("E:"), "1024209920");
    EXPECT_EQ(GetDiskCapacity("E:\\"), "1024209920");
    EXPECT_EQ(GetDiskCapacity("e:"), "1024209920");
    EXPECT_EQ(GetDiskCapacity("F:"), "0");
    EXPECT_EQ(GetDiskCapacity("Q:"), "0");
    EXPECT_DOUBLE_EQ(GetDiskFreeBytes("E:\\"), 1024209920.0);

    // A folder path: the file system it lives on; a folder not yet made counts
    // as its nearest existing parent.
    std::string capacity = GetDiskCapacity(dir_.path().string());
    EXPECT_GT(std::stod(capacity), 0.0);
    // Neither "not" nor "yet" exists, so the answer comes from dir_, and it can be compared with
    // the capacity taken from there.
    double free = GetDiskFreeBytes((dir_ / "not" / "yet").string());
    EXPECT_GT(free, 0.0);
    EXPECT_LE(free, std::stod(capacity));
    EXPECT_EQ(GetDiskCapacity(""), "0");
}

TEST(UnsignedPairValue, ReadsBothHalvesUnsigned) {
    EXPECT_EQ(UnsignedPairValue(-1, 0), 4294967295.0);
    EXPECT_EQ(UnsignedPairValue(0, 1), 4294967296.0);
    EXPECT_EQ(UnsignedPairValue(-198967296, 0), 4096000000.0);
    // 1 * 4294967296 + 705032704 = 5000000000. Each half is read as unsigned before they are
    // joined, so a negative low half adds up to 2^32 - 1 and never subtracts.
    EXPECT_EQ(UnsignedPairValue(705032704, 1), 5000000000.0);
    // 2^64 - 1 has no exact double. Both the result and the literal round to 2^64, which is why an
    // exact comparison holds.
    EXPECT_EQ(UnsignedPairValue(-1, -1), 18446744073709551615.0);
}

TEST(SectorBytePosition, UsesTheSectorSizeAsASigned16BitValue) {
    EXPECT_EQ(SectorBytePosition(8000000, 512), 4096000000LL);
    // Here -1 is also what the multiplication gives, so this result looks the same as the answer
    // for a refused position.
    EXPECT_EQ(SectorBytePosition(-1, 1), -1);
    // The largest signed 32-bit sector number with the largest signed 16-bit size stays below
    // 2^46, far inside the 64-bit range.
    EXPECT_EQ(SectorBytePosition(2147483647, 32767), 2147483647LL * 32767);
    EXPECT_EQ(SectorBytePosition(1, 4096), 4096);
    EXPECT_EQ(DriveName(5), "E:");
    EXPECT_EQ(DriveName(1), "A:");
}

// ---------------------------------------------------------------------------
TEST_F(SectorAccessTest, ABusyBlockDeviceIsNeverOpenedForWriting) {
    std::string img = patternImage("card.img", 2048);
    LoopDevice loop(img);
    // An empty node means the loop device could not be set up, which depends on the machine's
    // rights and not on the code being tested, so the test is skipped and not failed.
    if (loop.node().empty()) GTEST_SKIP() << "no loop device can be set up on this machine";
    useDrives("E=" + loop.node() + ",removable");

    DriveGeometry g;
    ASSERT_TRUE(GetGeometry(E, g));
    EXPECT_EQ(g.BytesPerSector, 512);
    EXPECT_EQ(g.TotalSectors, 2048);
    std::vector<std::uint8_t> buf(512);
    ASSERT_TRUE(ReadSectors(E, 5, 1, buf));
    EXPECT_EQ(buf, readAt(img, 5 * 512, 512));
    // The read handle has to go first: OpenForWrite would otherwise reuse it and return true
    // without ever meeting the busy device.
    CloseDrive(E);

    // Someone else holds the device exclusively (as a mount does).
    int holder = ::open(loop.node().c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(holder, 0);
    std::string err;
    EXPECT_FALSE(OpenForWrite(E, err));
    EXPECT_EQ(err, "The drive cannot be opened for writing. Error " + std::to_string(EBUSY));
    ::close(holder);

    // Mounted: refused the same way (only where mounting is allowed here).
    // A destination folder inside the mount lies on the drive, whether the
    // drive names the device or the image file behind it.
    if (haveTool("mkfs.ext4") && runCommand("mkfs.ext4 -q '" + loop.node() + "' >/dev/null 2>&1") == 0) {
        TempDir mnt;
        if (::mount(loop.node().c_str(), mnt.path().c_str(), "ext4", 0, nullptr) == 0) {
            // Unmounts when the block is left, also on an early return from a failed assertion. It
            // is declared after mnt and so destroyed before it: the folder is unmounted before
            // TempDir removes it.
            struct Unmount {
                std::string path;
                ~Unmount() { ::umount(path.c_str()); }
            } unmount{mnt.path().string()};
            err.clear();
            EXPECT_FALSE(OpenForWrite(E, err));
            EXPECT_EQ(err, "The drive cannot be opened for writing. Error " + std::to_string(EBUSY));
            std::string source;
            // The folders below the mount point do not exist. A destination still to be created
            // must already be recognised as lying on the drive.
            EXPECT_TRUE(PathLiesOnDrive((mnt.path() / "My Recovered Device" / "Deep Scan").string(), E, &source));
            EXPECT_EQ(source, loop.node());
            EXPECT_FALSE(PathLiesOnDrive(dir_.path().string(), E));

            DriveEntry image = *DriveMap::instance().entry('E');
            // The copied entry becomes drive F, number 6, with the image file as its source, while
            // the mount itself goes through the loop device. The match must follow the device back
            // to its backing file.
            image.letter = 'F';
            image.sourcePath = img;
            DriveMap::instance().setEntry(image);
            EXPECT_TRUE(PathLiesOnDrive(mnt.path().string(), 6, &source));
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
    // The exclusive handle is closed and any mount has ended with its block. That the same call
    // now succeeds shows the refusals came from the device being in use.
    ASSERT_TRUE(OpenForWrite(E, err)) << err;
    std::int32_t low = 0, high = 0;
    std::vector<std::uint8_t> data(512, 0x77);
    EXPECT_TRUE(WriteSectors(E, low, high, data, 512, err)) << err;
    CloseDrive(E);
}

// An image mounted through FUSE (ntfs-3g here): a folder in the mount is on
// the image, though the mount's device is no block device at all.
TEST_F(SectorAccessTest, AFolderInAFuseMountOfTheImageLiesOnIt) {
    if (::geteuid() != 0 || !haveTool("ntfs-3g") || !haveTool("mkfs.ntfs") || !haveTool("fusermount") ||
        ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root, /dev/fuse, ntfs-3g and mkfs.ntfs";
    const std::string img = (dir_ / "ntfs.img").string();
    ASSERT_EQ(runCommand("truncate -s 16M '" + img + "' && mkfs.ntfs -q -F -f '" + img + "' >/dev/null 2>&1"), 0);
    TempDir mnt;
    if (runCommand("ntfs-3g '" + img + "' '" + mnt.path().string() + "' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ntfs-3g cannot mount here";
    // Declared after mnt so that the FUSE mount is released before the temporary folder is
    // deleted.
    struct Unmount {
        std::string path;
        ~Unmount() { runCommand("fusermount -u '" + path + "' >/dev/null 2>&1"); }
    } unmount{mnt.path().string()};
    useDrives("E=" + img + ",removable");
    std::string source;
    EXPECT_TRUE(PathLiesOnDrive((mnt.path() / "out").string(), E, &source));
    EXPECT_EQ(source, img);
    // dir_ contains the image file, but that does not put it on the drive. Only folders inside the
    // file system stored in the image count.
    EXPECT_FALSE(PathLiesOnDrive(dir_.path().string(), E));
}

TEST_F(SectorAccessTest, ADeviceInMemoryStandsForTheDriveWithItsFaults) {
    std::vector<std::uint8_t> bytes(512 * 200);
    // Each byte holds its sector's number. With 200 sectors the numbers fit in a byte without
    // repeating, so a single byte tells which sector was read.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / 512);
    const auto memory = std::make_shared<MemoryDevice>(bytes);
    // No file behind the entry: every read comes from memory.
    useDrives("E=memory:card,removable,bad=150-150");
    InstallDriveDevice(E, memory);
    DriveGeometry g;
    ASSERT_TRUE(GetGeometry(E, g));
    EXPECT_EQ(g.TotalSectors, 200);
    EXPECT_EQ(g.MediaClass, 2);
    std::vector<std::uint8_t> out(512 * 2);
    ASSERT_TRUE(ReadSectors(E, 120, 2, out));
    EXPECT_EQ(out.front(), 120);
    EXPECT_EQ(out.back(), 121);
    // Sectors 149 and 150 are asked for, and the second is in the entry's bad list.
    EXPECT_FALSE(ReadSectors(E, 149, 2, out)) << "the entry's bad sectors fail over memory too";
    EXPECT_EQ(DriveSizeBytes(E), bytes.size());
    // A read-only device refuses to be opened for writing.
    std::string error;
    // Without this, OpenForWrite would find the handle left by the reads and reuse it instead of
    // asking the device to open for writing.
    CloseDrive(E);
    EXPECT_FALSE(OpenForWrite(E, error));
    EXPECT_EQ(memory->bytes(), bytes);
    InstallDriveDevice(E, nullptr);
    // The geometry learned from memory is cleared along with the device, so the query below has to
    // go to the entry's own source.
    ResetDriveTable();
    EXPECT_FALSE(GetGeometry(E, g)) << "without the device the entry names no file";
}

}  // namespace
}  // namespace camrescue::test
