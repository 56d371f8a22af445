#pragma once
// The size of a drive or of the file system a folder lies on, and the room
// left there: for the drive list and for the destination's free space.

#include <string>

namespace camrescue {

// "E:" or "E:\\" -> the drive's size as decimal digits; any other text is
// taken as a folder path (its file system's total size). "0" when unknown.
std::string GetDiskCapacity(const std::string& rootPath);

// A drive name -> the source's size; a folder path -> the free bytes (statvfs)
// of its nearest existing parent folder. 0 when unknown.
double GetDiskFreeBytes(const std::string& rootPath);

}  // namespace camrescue
