#pragma once
// A drive of the drive map in the words a Linux user knows it by: the device
// node or image file behind the letter, the volume's label and file system,
// its size and the model of the reader, for the drive list and for the
// questions that name what they are about to overwrite.

#include <cstdint>
#include <string>

namespace camrescue {

struct DriveDescription {
    char letter = 0;
    std::string source;        // "/dev/sdb1" or the image file's path; empty: no medium
    bool imageFile = false;    // a disk image rather than a device
    int partitionNumber = 0;   // of an image with a partition table
    std::string model;         // the reader's vendor and model from sysfs ("Generic STORAGE DEVICE")
    std::string fileSystem;    // "FAT16", "exFAT", ... ("" unknown)
    std::string label;         // the volume label ("" none)
    std::uint64_t bytes = 0;

    // The source as shown: the device node, or an image's file name (with
    // its partition).
    std::string sourceName() const;
    // "/dev/sdb1, CANON, FAT16, 16.00 MB, Generic STORAGE DEVICE": what is
    // known, in that order (without the size for a list that shows it).
    std::string details(bool withSize = true) const;
    // "E: " and the details.
    std::string text() const;
};

// Reads the drive's facts (its first sectors for the file system and label).
DriveDescription DescribeDrive(char letter);

// The vendor and model of the disk a block device node lies on, from
// <sysRoot>/class/block/<name>/device (the parent disk's for a partition);
// "" when sysfs names none.
std::string ReaderModel(const std::string& node, const std::string& sysRoot = "/sys");

}  // namespace camrescue
