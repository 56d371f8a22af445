#pragma once
// Where the program may write a file of its own (a run report, a check
// index) without harming a card: never over the drive it reads, never onto a
// device, and never into a folder on a card, where the free clusters still
// hold the deleted photos a person may want back.

#include <cstdint>
#include <string>
#include <vector>

namespace camrescue {

// Why `path` cannot take a file the program writes whole ("" when it can):
// an existing entry under the name must be a plain file (or a link to one),
// never a block or character device, a folder, a pipe or a socket.
std::string PlainFileProblem(const std::string& path);

// Whether two paths name the same file or device (links followed): the same
// path, the same inode, or block devices with the same device number.
bool SameFileOrDevice(const std::string& a, const std::string& b);

// Why a file written at `path` would harm drive `drive` ("" when it would
// not): it is the drive's image or device, one of `others`, or its folder
// lies on the drive (also inside a loop or FUSE mount of its image).
std::string OnDriveProblem(const std::string& path, std::uint8_t drive, const std::vector<std::string>& others = {});

// Why writing into `folder` would write onto a card or stick ("" when it
// would not): the folder lies on a removable disk, on a loop device (an
// image mounted), on a FAT or exFAT file system, or in a FUSE mount of a
// device or an image file. A folder not made yet is judged by its nearest
// existing parent. The text names what it found.
std::string CardFolderProblem(const std::string& folder);

}  // namespace camrescue
