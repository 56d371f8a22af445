/*
 * Checks how drive letters come about: from the environment text, from the partitions of an
 * attached image, or from the block devices found in sysfs. Text tests set the variable with
 * useDrives and read the map, which parses it at that point. Partition tests build tables with
 * sfdisk or byte by byte and follow them from ReadPartitionTable to AttachImage and on to a
 * DriveDevice over the partition's bytes. Discovery tests run over a tree made by FakeSysfs, and
 * one also looks at the real machine.
 */
#include "DeviceFixture.h"

#include "camrescue/device/DiskSpace.h"
#include "camrescue/device/DriveDevice.h"

#include "camrescue/platform/RaisedError.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;
using DriveMapTest = DeviceTest;

TEST_F(DriveMapTest, TheEnvironmentTextIsTheWholeMap) {
    // A semicolon ends a drive and a comma ends a field. The source comes first and may be empty.
    // After bad=, a field that is just a range, like 5000-5001, adds to the same list, so drive E
    // gets three bad ranges.
    useDrives("A=,floppy;C=/tmp/c.img,fixed;D=/dev/sr0,cdrom;E=/tmp/card.img,removable,bad=2048-2111+4000-4000,"
              "5000-5001,badwrite=7-9,gone=12;F=,removable;R=//server/share,remote;S=,ramdisk");
    std::vector<DriveEntry> all = DriveMap::instance().entries();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[0].letter, 'A');
    EXPECT_TRUE(all[0].floppy);
    // floppy is no drive type of its own: the entry is Removable with the floppy flag set.
    EXPECT_EQ(all[0].type, DriveType::Removable);
    EXPECT_EQ(all[1].type, DriveType::Fixed);
    EXPECT_EQ(all[2].type, DriveType::CdRom);
    const DriveEntry& e = all[3];
    EXPECT_EQ(e.sourcePath, "/tmp/card.img");
    ASSERT_EQ(e.badRanges.size(), 3u);
    EXPECT_EQ(e.badRanges[0].first, 2048u);
    EXPECT_EQ(e.badRanges[0].last, 2111u);
    EXPECT_EQ(e.badRanges[1].first, 4000u);
    EXPECT_EQ(e.badRanges[1].last, 4000u);
    EXPECT_EQ(e.badRanges[2].first, 5000u);
    EXPECT_EQ(e.badRanges[2].last, 5001u);
    ASSERT_EQ(e.badWriteRanges.size(), 1u);
    EXPECT_EQ(e.badWriteRanges[0].first, 7u);
    ASSERT_TRUE(e.goneAfter.has_value());
    EXPECT_EQ(*e.goneAfter, 12u);
    EXPECT_TRUE(all[4].sourcePath.empty());

    // Each root is followed by a NUL and one more NUL ends the list, 7 * 4 + 1 = 29 characters.
    // The sum starts from a std::string so that + appends and embedded NULs are kept.
    std::string expected = std::string("A:\\") + '\0' + "C:\\" + '\0' + "D:\\" + '\0' + "E:\\" + '\0' + "F:\\" + '\0' +
                           "R:\\" + '\0' + "S:\\" + '\0' + '\0';
    EXPECT_EQ(GetLogicalDriveStrings(), expected);

    struct Case { const char* name; DriveType type; };
    // A root may be written with or without a slash of either kind, and in lower case. A letter
    // not in the map and a text that is no drive name both give NoRootDir.
    for (Case c : {Case{"A:", DriveType::Removable}, Case{"C:\\", DriveType::Fixed}, Case{"d:", DriveType::CdRom},
                   Case{"E:/", DriveType::Removable}, Case{"R:", DriveType::Remote}, Case{"S:", DriveType::RamDisk},
                   Case{"G:", DriveType::NoRootDir}, Case{"", DriveType::NoRootDir}, Case{"EE:", DriveType::NoRootDir}})
        EXPECT_EQ(GetDriveType(c.name), static_cast<unsigned>(c.type)) << c.name;
}

TEST_F(DriveMapTest, ABadEnvironmentTextIsAClearError) {
    const char* bad[] = {
        "E",                          // no '='
        "EE=/x,removable",            // not a letter
        "E=/x,floppydisk",            // unknown type
        "E=/x,removable,bad=20-10",   // reversed range
        "E=/x,removable,bad=abc",     // not a number
        "E=/x,removable,gone=-1",     // not a count
        "E=/x,removable,colour=red",  // unknown field
        "E=/x;E=/y",                  // twice
    };
    for (const char* driveText : bad) {
        // Only stores the text and resets the map. The text is parsed when entries() is called, so
        // that call is the one inside the try.
        useDrives(driveText);
        try {
            DriveMap::instance().entries();
            ADD_FAILURE() << "accepted: " << driveText;
        } catch (const RaisedError& e) {
            // The message has to name the variable, so that the user knows where the bad text came
            // from.
            EXPECT_NE(e.description().find("CAMRESCUE_DRIVES"), std::string::npos) << e.description();
        }
    }
    useDrives("");
    EXPECT_TRUE(DriveMap::instance().entries().empty());
    EXPECT_EQ(GetLogicalDriveStrings(), "");
}

// The result is the letter's place in the alphabet, E = 5, and 0 stands for anything that is not a
// bare drive name. A path below the root, such as E:\x, is therefore 0 too.
TEST(DriveNumberFromName, AcceptsTheDriveNameForms) {
    struct Case { const char* name; int drive; };
    for (Case c : {Case{"E", 5}, Case{"E:", 5}, Case{"e:\\", 5}, Case{"E:/", 5}, Case{"A:", 1}, Case{"Z:", 26},
                   Case{"", 0}, Case{"1:", 0}, Case{"E:\\x", 0}, Case{"/tmp", 0}, Case{"EF", 0}})
        EXPECT_EQ(DriveNumberFromName(c.name), c.drive) << c.name;
}

// A whole-disk card image with a partition table, made with the real tools.
class PartitionedImageTest : public DeviceTest {
protected:
    void SetUp() override {
        // The base set-up has to run before a possible skip, because GTEST_SKIP returns from here
        // and TearDown still runs afterwards.
        DeviceTest::SetUp();
        for (const char* tool : {"sfdisk", "mkfs.fat"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    // 64 MiB disk: partition 1 FAT at sector 2048 (32 MiB), partition 2 FAT
    // after it; the layout given as an sfdisk script.
    std::string makeDisk(const std::string& label) {
        // The disk has 131072 sectors. Partition 1 covers 2048 to 67583 and partition 2 covers
        // 67584 to 108543, so both fit with room to spare.
        std::string img = sparseImage("disk.img", 64ULL << 20);
        std::string script = label == "gpt" ? "label: gpt\nstart=2048, size=65536, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
                                              "start=67584, size=40960, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"
                                            : "label: dos\nstart=2048, size=65536, type=c\nstart=67584, size=40960, type=83\n";
        std::string out;
        EXPECT_EQ(runCommand("printf '" + script + "' | sfdisk --no-reread --no-tell-kernel -q '" + img + "' 2>&1", &out),
                  0)
            << out;
        // The offset is counted in sectors and the size in blocks of 1024 bytes: 32768 blocks are
        // the 65536 sectors of partition 1. Partition 2 gets no file system, which is why it must
        // not look like FAT.
        EXPECT_EQ(runCommand("mkfs.fat -F 16 --offset 2048 -n CARD '" + img + "' 32768 >/dev/null 2>&1"), 0);
        return img;
    }
};

TEST_F(PartitionedImageTest, MbrAndGptImagesGiveOneDrivePerPartition) {
    for (const std::string label : {"dos", "gpt"}) {
        SCOPED_TRACE(label);
        // Leaves C and later letters free in the map, yet the image drives are expected to start
        // at D.
        useDrives("A=,floppy");
        std::string img = makeDisk(label);
        std::vector<PartitionInfo> parts = ReadPartitionTable(img);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0].number, 1);
        EXPECT_EQ(parts[0].byteOffset, 2048u * 512);
        EXPECT_EQ(parts[0].byteLength, 65536u * 512);
        EXPECT_TRUE(parts[0].looksFat);
        EXPECT_EQ(parts[1].number, 2);
        EXPECT_EQ(parts[1].byteOffset, 67584u * 512);
        EXPECT_FALSE(parts[1].looksFat);
        if (label == "dos") EXPECT_EQ(parts[0].mbrType, 0x0C);
        else EXPECT_EQ(parts[0].gptTypeGuid, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");

        std::vector<char> letters = AttachImage(img);
        ASSERT_EQ(letters, (std::vector<char>{'D', 'E'}));
        EXPECT_EQ(AttachImage(img), letters);  // attaching again gives the same drives
        EXPECT_EQ(DriveSourceDescription(4), img + " (partition 1)");
        EXPECT_EQ(DriveSourceDescription(5), img + " (partition 2)");
        EXPECT_EQ(GetDriveType("D:"), static_cast<unsigned>(DriveType::Removable));

        // The drive is the partition's byte range: its sector 0 is the FAT boot sector.
        DriveGeometry g;
        ASSERT_TRUE(QueryGeometry(4, g));
        // The geometry is that of the partition, not of the whole 131072-sector image.
        EXPECT_EQ(g.TotalSectors, 65536);
        DriveDevice partition(4);
        std::vector<std::uint8_t> boot(512);
        ASSERT_TRUE(partition.readAt(0, boot).complete(boot.size()));
        EXPECT_EQ(boot[510], 0x55);
        EXPECT_EQ(boot[511], 0xAA);
        // A FAT16 boot sector carries its file system name at byte 54. Reading it at offset 0 of
        // the drive shows that the partition's start was added.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&boot[54]), 5), "FAT16");
        // Sector 65536 of this drive would be the first sector of partition 2. The image goes on
        // there, but the drive ends.
        EXPECT_EQ(partition.readAt(65536ULL * 512, boot).bytes, 0u);  // past the partition's end
        EXPECT_EQ(GetDiskCapacity("D:"), std::to_string(65536u * 512));
        EXPECT_EQ(GetDiskCapacity("E:"), std::to_string(40960u * 512));

        // Writing through a partition drive lands inside that partition only.
        std::vector<std::uint8_t> data(512, 0xE5);
        {
            // The inner block closes the device before the image file is read directly.
            DriveDevice second(5, true);
            std::string err;
            ASSERT_TRUE(second.open(&err)) << err;
            ASSERT_EQ(second.writeAt(0, data).bytes, data.size());
        }
        // Offset 0 of drive E is sector 67584 of the image, so the data has to turn up there.
        EXPECT_EQ(readAt(img, 67584ULL * 512, 512), data);
        DriveMap::instance().reset();
    }
}

TEST_F(PartitionedImageTest, TheEnvironmentTextCanNameAPartition) {
    std::string img = makeDisk("dos");
    useDrives("E=" + img + ",removable,partition=1;F=" + img + ",removable");
    EXPECT_EQ(GetDiskCapacity("E:"), std::to_string(65536u * 512));
    EXPECT_EQ(GetDiskCapacity("F:"), std::to_string(64u << 20));  // exactly what it says: the whole image
    useDrives("E=" + img + ",removable,partition=3");
    // The image has only two partitions. As with other bad text, the error comes when the entries
    // are asked for, not when the text is set.
    EXPECT_THROW(DriveMap::instance().entries(), RaisedError);
}

TEST_F(DriveMapTest, AnImageWithoutPartitionTableIsOneDrive) {
    CAMRESCUE_REQUIRE_TESTDATA();
    useDrives("");
    const fs::path floppy = testDataDir() / "fat/real_camera/sony_mavica_mvc-fd5.img";
    const fs::path fat16 = testDataDir() / "fat/dftt/dftt06_fat16_undelete.dd";
    // No table is an ordinary answer and not an error: the list is empty, and attaching then gives
    // one drive for the whole image.
    EXPECT_TRUE(ReadPartitionTable(floppy.string()).empty());
    EXPECT_TRUE(ReadPartitionTable(fat16.string()).empty());
    EXPECT_EQ(AttachImage(floppy.string()), std::vector<char>{'D'});
    EXPECT_EQ(AttachImage(fat16.string()), std::vector<char>{'E'});
    // Without a partition the description is the bare path, with no partition number after it.
    EXPECT_EQ(DriveSourceDescription(4), floppy.string());
    EXPECT_EQ(GetDiskCapacity("D:"), "1474560");
    EXPECT_EQ(GetDiskCapacity("E:"), "6160384");
    // A missing file yields no letters; it neither throws nor takes up a letter.
    EXPECT_TRUE(AttachImage((dir_ / "missing.img").string()).empty());
    // The attached images stay when the map is refreshed.
    DriveMap::instance().refresh();
    // refresh keeps what was attached, unlike reset, which the fixture uses to start afresh.
    EXPECT_EQ(GetDiskCapacity("E:"), "6160384");
}

TEST_F(DriveMapTest, PartitionTablesThatLieAreReadSafely) {
    // A chain of extended boot records that points back to itself, a
    // partition entry beyond the disk, and a GPT header with a huge table.
    std::vector<std::uint8_t> disk(64 * 512, 0);
    auto entry = [&](std::size_t sector, int slot, std::uint8_t type, std::uint32_t start, std::uint32_t len) {
        // The table starts at byte 446 of its sector, with 16 bytes for each slot. Slot 1 of
        // sector 16 is thus at 16 * 512 + 446 + 16 = 8654.
        std::size_t e = sector * 512 + 446 + slot * 16;
        disk[e + 4] = type;
        // Start and length are stored low byte first, at bytes 8 and 12 of the entry.
        for (int i = 0; i < 4; ++i) {
            disk[e + 8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
            disk[e + 12 + i] = static_cast<std::uint8_t>(len >> (8 * i));
        }
        // The signature is set in every sector that gets an entry, since an extended boot record
        // needs it as much as the first sector does.
        disk[sector * 512 + 510] = 0x55;
        disk[sector * 512 + 511] = 0xAA;
    };
    entry(0, 0, 0x0C, 2, 8);
    entry(0, 1, 0x05, 16, 40);           // extended
    entry(0, 2, 0x0C, 1000000, 8);       // beyond the disk: dropped
    // The start of a logical partition counts from its own boot record: 16 + 2 = 18.
    entry(16, 0, 0x0B, 2, 4);            // logical 5
    entry(16, 1, 0x05, 0, 40);           // next EBR = itself (relative 0 ends the chain)
    // Links between the records count from the start of the extended partition, here 16, and not
    // from the record that holds them.
    entry(16, 1, 0x05, 10, 20);          // next EBR at 26
    entry(26, 0, 0x0B, 2, 4);            // logical 6
    // Again 16 + 10 = 26, the sector this entry is in. A reader that followed links without a stop
    // would never return.
    entry(26, 1, 0x05, 0 + 10, 20);      // points back to 26: a loop
    std::string img = (dir_ / "lying.img").string();
    writeFileBytes(img, disk);
    std::vector<PartitionInfo> parts = ReadPartitionTable(img);
    // Left are the primary partition and two logical ones. Logical numbers start at 5 however few
    // primary slots are used, and the extended entry itself is not listed.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].number, 1);
    EXPECT_EQ(parts[1].number, 5);
    EXPECT_EQ(parts[1].byteOffset, 18u * 512);
    EXPECT_EQ(parts[2].number, 6);
    EXPECT_EQ(parts[2].byteOffset, 28u * 512);

    // Protective MBR and a GPT header whose table lies past the disk.
    std::vector<std::uint8_t> gpt(8 * 512, 0);
    // Type 0xEE marks a disk whose real table is a GPT; the entry starts at sector 1 and covers
    // the other 7 of the 8 sectors.
    gpt[446 + 4] = 0xEE;
    gpt[446 + 8] = 1;
    gpt[446 + 12] = 7;
    gpt[510] = 0x55;
    gpt[511] = 0xAA;
    std::memcpy(&gpt[512], "EFI PART", 8);
    // The disk ends after sector 7, so none of the entries can be read. The result has to be an
    // empty list, without an access outside the image.
    gpt[512 + 72] = 0xFF;  // entries at LBA 255
    gpt[512 + 80] = 128;   // 128 entries
    gpt[512 + 84] = 128;   // of 128 bytes
    writeFileBytes(img, gpt);
    EXPECT_TRUE(ReadPartitionTable(img).empty());

    // Garbage and short files.
    writeFileBytes(img, std::vector<std::uint8_t>(100, 0xFF));
    EXPECT_TRUE(ReadPartitionTable(img).empty());
    writeFileBytes(img, {});
    EXPECT_TRUE(ReadPartitionTable(img).empty());
}

// ---------------------------------------------------------------------------
// Discovery over a made-up sysfs tree.

class FakeSysfs {
public:
    FakeSysfs() { fs::create_directories(root_.path() / "block"); fs::create_directories(root_.path() / "devices"); }
    // A disk whose device path runs through `bus`; partitions numbered 1..n.
    void disk(const std::string& name, const std::string& bus, bool removable, int partitions = 0,
              std::uint64_t size = 1000) {
        // The real directory lies under the bus path and block/ only holds a link to it, as in
        // sysfs. That path is how discovery can tell a USB disk from a fixed one when both say
        // removable 0.
        fs::path real = root_.path() / "devices" / bus / name;
        fs::create_directories(real);
        write(real / "removable", removable ? "1\n" : "0\n");
        write(real / "size", std::to_string(size) + "\n");
        for (int i = 1; i <= partitions; ++i) {
            // A name that ends in a digit gets a p before the partition number: mmcblk0 gives
            // mmcblk0p1, while sdb gives sdb1.
            std::string pname = name + (std::isdigit(static_cast<unsigned char>(name.back())) ? "p" : "") + std::to_string(i);
            fs::create_directories(real / pname);
            write(real / pname / "partition", std::to_string(i) + "\n");
            write(real / pname / "size", "100\n");
        }
        fs::create_directory_symlink(real, root_.path() / "block" / name);
    }
    void extendedPartition(const std::string& disk, const std::string& pname, int number) {
        // Follows the link that disk() made, so disk() has to be called first; canonical throws if
        // the path is not there.
        fs::path real = fs::canonical(root_.path() / "block" / disk);
        fs::create_directories(real / pname);
        write(real / pname / "partition", std::to_string(number) + "\n");
        // Linux shows an extended partition as only a couple of sectors long. It is a container
        // without a file system and must not get a letter.
        write(real / pname / "size", "2\n");
    }
    std::string root() const { return root_.path().string(); }

private:
    // The temporary stream is closed at the end of the statement, so the text is on disk when the
    // call returns. The directory has to exist already.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    TempDir root_;
};

TEST(DiscoverBlockDevices, OffersRemovableDisksAndTheirPartitionsButNeverTheSystemDisk) {
    FakeSysfs sys;
    sys.disk("sda", "pci0000:00/ata1/host0", false, 3);                 // fixed SATA disk: not offered
    sys.disk("sdb", "pci0000:00/usb1/1-1/host6", true, 2);              // card reader with a partitioned card
    sys.extendedPartition("sdb", "sdb3", 3);
    sys.disk("sdc", "pci0000:00/usb1/1-2/host7", true, 0, 0);           // reader without a card
    sys.disk("sdd", "pci0000:00/usb2/2-1/host8", false, 1);             // USB disk: offered
    sys.disk("sde", "pci0000:00/usb2/2-2/host9", true, 1);              // the stick the system runs from
    sys.disk("mmcblk0", "platform/mmc0", false, 1);                     // SD slot
    sys.disk("mmcblk0boot0", "platform/mmc0", false);                   // eMMC boot area: never
    sys.disk("sr0", "pci0000:00/ata2/host1", true);                     // CD-ROM
    sys.disk("loop0", "virtual", false);
    sys.disk("sdaa", "pci0000:00/usb3/3-1/host10", true);               // natural order: after sde
    sys.disk("nvme0n1", "pci0000:00/nvme", false, 2);

    // sde is passed as the system disk. It is removable and on USB, so only this list keeps it
    // from being offered.
    std::vector<DriveEntry> found = DiscoverBlockDevices(sys.root(), "/dev", {"sde"});
    std::vector<std::string> got;
    for (const DriveEntry& e : found) got.push_back(std::string(1, e.letter) + "=" + e.sourcePath);
    // Letters start at D. A disk with partitions gives one drive for each and none for itself, a
    // disk without any is offered whole, and so is reader sdc with size 0. Plain text order would
    // put sdaa before sdb; here the shorter name comes first, and the CD-ROM is last.
    EXPECT_EQ(got, (std::vector<std::string>{"D=/dev/mmcblk0p1", "E=/dev/sdb1", "F=/dev/sdb2", "G=/dev/sdc",
                                             "H=/dev/sdd1", "I=/dev/sdaa", "J=/dev/sr0"}));
    for (const DriveEntry& e : found) {
        EXPECT_TRUE(e.discovered);
        EXPECT_EQ(e.type, e.sourcePath == "/dev/sr0" ? DriveType::CdRom : DriveType::Removable) << e.sourcePath;
    }
}

TEST(SystemDiskNames, NamesTheDiskTheRootFileSystemIsOn) {
    // Whatever this machine runs from is never offered by discovery.
    std::vector<std::string> system = SystemDiskNames();
    struct stat root {};
    ASSERT_EQ(::stat("/", &root), 0);
    std::error_code ec;
    std::string rootDev = std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev));
    // On some set-ups, such as an overlay, the root file system has no block device behind it.
    // There is then no disk to compare with, and this part is passed over.
    if (fs::exists("/sys/dev/block/" + rootDev, ec)) {
        fs::path real = fs::canonical("/sys/dev/block/" + rootDev);
        // In sysfs a partition's directory lies inside that of its disk. For a root on sda2 the
        // real path ends in sda/sda2, so the parent's name is the disk.
        std::string disk = fs::exists(real / "partition") ? real.parent_path().filename().string() : real.filename().string();
        EXPECT_NE(std::find(system.begin(), system.end(), disk), system.end()) << disk;
    }
    std::vector<DriveEntry> found = DiscoverBlockDevices("/sys", "/dev", system);
    for (const DriveEntry& e : found)
        for (const std::string& s : system)
            EXPECT_NE(e.sourcePath.rfind("/dev/" + s, 0), 0u) << e.sourcePath << " is on system disk " << s;
}

TEST_F(DriveMapTest, AFolderIsNotOnAnImageDriveUnlessTheImageIsMountedThere) {
    std::string img = patternImage("card.img", 16);
    useDrives("E=" + img + ",removable;F=,removable");
    std::string source = "untouched";
    EXPECT_FALSE(PathLiesOnDrive(dir_.path().string(), 5, &source));
    // On a negative answer the caller's string is left as it was.
    EXPECT_EQ(source, "untouched");
    EXPECT_FALSE(PathLiesOnDrive(dir_.path().string(), 6));
    // Number 26 is Z, which is not in the map. An unknown drive gives a plain no, even for the
    // root folder.
    EXPECT_FALSE(PathLiesOnDrive("/", 26));
}

}  // namespace
}  // namespace camrescue::test
