// A drive as the system names it: the device node or image file, the
// volume's file system, the size, and the reader's model from sysfs.

#include "DeviceFixture.h"

#include "camrescue/device/DriveDescription.h"

#include <filesystem>
#include <fstream>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;

class DriveDescriptionTest : public DeviceTest {};

TEST_F(DriveDescriptionTest, TheReadersModelComesFromTheDiskOfAPartition) {
    // A USB reader's disk sdb with its partition sdb1, as sysfs lays them out.
    const fs::path sys = dir_ / "sys";
    const fs::path disk = sys / "devices/pci0000:00/usb1/host6/target6:0:0/6:0:0:0/block/sdb";
    fs::create_directories(disk / "device");
    fs::create_directories(disk / "sdb1");
    std::ofstream(disk / "device/vendor") << "Generic \n";
    std::ofstream(disk / "device/model") << "STORAGE DEVICE  \n";
    std::ofstream(disk / "sdb1/partition") << "1\n";
    fs::create_directories(sys / "class/block");
    fs::create_directory_symlink(disk, sys / "class/block/sdb");
    fs::create_directory_symlink(disk / "sdb1", sys / "class/block/sdb1");

    EXPECT_EQ(ReaderModel("/dev/sdb", sys.string()), "Generic STORAGE DEVICE");
    EXPECT_EQ(ReaderModel("/dev/sdb1", sys.string()), "Generic STORAGE DEVICE");
    EXPECT_EQ(ReaderModel("/dev/sdc", sys.string()), "");            // not in sysfs
    EXPECT_EQ(ReaderModel("/tmp/card.img", sys.string()), "");       // an image has no reader
}

TEST_F(DriveDescriptionTest, AnImageIsNamedByItsFileAndAnEmptyReaderByItsLetter) {
    const std::string img = patternImage("card.img", 64);
    useDrives("E=" + img + ",removable;F=,removable");
    const DriveDescription e = DescribeDrive('E');
    EXPECT_TRUE(e.imageFile);
    EXPECT_EQ(e.bytes, 64u * 512);
    EXPECT_EQ(e.sourceName(), "card.img");
    EXPECT_EQ(e.text(), "E: card.img, 32. KB");
    EXPECT_EQ(e.details(false), "card.img");
    EXPECT_EQ(DescribeDrive('F').text(), "F:");
}

}  // namespace
}  // namespace camrescue::test
