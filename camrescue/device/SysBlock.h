#pragma once
// Small readers shared by the parts of the drive map: text fields (the drive
// text, sysfs attributes) and the whole disks behind a block device number.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace camrescue::sysblock {

std::string trim(const std::string& s);
std::string lower(std::string s);
std::vector<std::string> split(const std::string& s, char sep);
// Decimal digits only, within 64 bits.
bool parseU64(const std::string& text, std::uint64_t& value);
// A small text file (a sysfs attribute), trimmed; empty when it cannot be read.
std::string readSmallFile(const std::filesystem::path& p);
// The whole-disk names behind a block device number, following dm/md slaves
// and loop devices' backing files (sysRoot: "/sys").
void disksOfDevice(const std::string& sysRoot, dev_t dev, std::set<std::string>& out, int depth);

}  // namespace camrescue::sysblock
