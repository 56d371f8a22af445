#include "camrescue/device/DriveMap.h"

#include "camrescue/device/MountTable.h"
#include "camrescue/device/UDisks2Discovery.h"

#include "camrescue/platform/RaisedError.h"
#include "sigcat/LittleEndianReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace camrescue {

namespace {

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

bool parseU64(const std::string& text, std::uint64_t& value) {
    std::string t = trim(text);
    if (t.empty()) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && p == t.data() + t.size();
}

RaisedError driveTextError(const std::string& what) {
    return RaisedError(errnum::InvalidPropertyValue, "CAMRESCUE_DRIVES", "CAMRESCUE_DRIVES: " + what);
}

// "2048-2111", "7" or several joined by '+'.
void parseRanges(const std::string& text, std::vector<SectorRange>& out) {
    for (const std::string& piece : split(text, '+')) {
        std::string p = trim(piece);
        if (p.empty()) continue;
        std::size_t dash = p.find('-');
        SectorRange r;
        if (dash == std::string::npos) {
            if (!parseU64(p, r.first)) throw driveTextError("bad sector range \"" + p + "\"");
            r.last = r.first;
        } else if (!parseU64(p.substr(0, dash), r.first) || !parseU64(p.substr(dash + 1), r.last) ||
                   r.last < r.first) {
            throw driveTextError("bad sector range \"" + p + "\"");
        }
        out.push_back(r);
    }
}

bool looksLikeRange(const std::string& field) {
    std::string t = trim(field);
    if (t.empty()) return false;
    for (char c : t)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+')) return false;
    return std::isdigit(static_cast<unsigned char>(t[0]));
}

std::string readSmallFile(const fs::path& p) {
    std::ifstream in(p);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return trim(ss.str());
}

// Natural order: "sdb" < "sdaa" is wrong for plain compare; compare digit runs numerically.
bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// Device order as the kernel names them: sda .. sdz before sdaa; otherwise
// natural order (mmcblk2 before mmcblk10).
bool deviceLess(const std::string& a, const std::string& b) {
    auto letters = [](const std::string& s) -> std::pair<std::string, std::string> {
        for (const char* prefix : {"xvd", "sd", "hd", "vd"}) {
            std::string p = prefix;
            if (s.size() > p.size() && s.compare(0, p.size(), p) == 0 &&
                std::all_of(s.begin() + static_cast<long>(p.size()), s.end(),
                            [](char c) { return c >= 'a' && c <= 'z'; }))
                return {p, s.substr(p.size())};
        }
        return {};
    };
    auto [pa, ra] = letters(a);
    auto [pb, rb] = letters(b);
    if (!pa.empty() && !pb.empty()) {
        if (pa != pb) return pa < pb;
        if (ra.size() != rb.size()) return ra.size() < rb.size();
        return ra < rb;
    }
    return naturalLess(a, b);
}

bool readAt(int fd, std::uint64_t offset, std::uint8_t* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// A FAT volume boot sector (not a partition table): jump, a sane parameter
// block and a FAT type text.
bool fatBootSectorPlausible(std::span<const std::uint8_t> sector) {
    sigcat::LittleEndianReader r(sector);
    if (!r.has(0, 512)) return false;
    std::uint8_t jump = r.u8At(0);
    if (!(jump == 0xEB || jump == 0xE9)) return false;
    std::uint16_t bps = r.u16At(11);
    std::uint8_t spc = r.u8At(13);
    std::uint16_t reserved = r.u16At(14);
    std::uint8_t fats = r.u8At(16);
    if (bps < 512 || bps > 4096 || (bps & (bps - 1)) != 0) return false;
    if (spc == 0 || (spc & (spc - 1)) != 0) return false;
    if (reserved == 0 || fats == 0 || fats > 2) return false;
    auto hasText = [&](std::size_t off) {
        std::array<char, 3> t{};
        return r.bytesAt(off, t.data(), 3) && t[0] == 'F' && t[1] == 'A' && t[2] == 'T';
    };
    return hasText(54) || hasText(82);
}

std::string guidText(std::span<const std::uint8_t> g) {
    sigcat::LittleEndianReader r(g);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", r.u32At(0), r.u16At(4),
                  r.u16At(6), r.u8At(8), r.u8At(9), r.u8At(10), r.u8At(11), r.u8At(12), r.u8At(13), r.u8At(14),
                  r.u8At(15));
    return buf;
}

bool isExtendedType(std::uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; }

std::uint64_t sourceSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    if (S_ISBLK(st.st_mode)) {
        off_t end = ::lseek(fd, 0, SEEK_END);
        return end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::vector<PartitionInfo> readGpt(int fd, std::uint32_t ss, std::uint64_t diskSize) {
    std::vector<PartitionInfo> parts;
    std::vector<std::uint8_t> hdr(ss);
    if (!readAt(fd, ss, hdr.data(), ss)) return parts;
    sigcat::LittleEndianReader h(hdr);
    std::array<char, 8> sig{};
    if (!h.bytesAt(0, sig.data(), 8) || std::string(sig.data(), 8) != "EFI PART") return parts;
    std::uint64_t entriesLba = h.u64At(72);
    std::uint32_t count = h.u32At(80);
    std::uint32_t entrySize = h.u32At(84);
    if (entrySize < 128 || entrySize > 4096 || count == 0 || count > 1024) return parts;
    std::uint64_t tableBytes = static_cast<std::uint64_t>(count) * entrySize;
    if (entriesLba == 0 || entriesLba > diskSize / ss) return parts;
    std::vector<std::uint8_t> table(tableBytes);
    if (!readAt(fd, entriesLba * ss, table.data(), table.size())) return parts;
    sigcat::LittleEndianReader t(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t base = static_cast<std::size_t>(i) * entrySize;
        std::span<const std::uint8_t> type = t.spanAt(base, 16);
        if (type.empty() || std::all_of(type.begin(), type.end(), [](std::uint8_t b) { return b == 0; })) continue;
        std::uint64_t first = t.u64At(base + 32), last = t.u64At(base + 40);
        if (first == 0 || last < first || first > diskSize / ss) continue;
        PartitionInfo p;
        p.number = static_cast<int>(i) + 1;
        p.byteOffset = first * ss;
        p.byteLength = (last - first + 1) * ss;
        p.gptTypeGuid = guidText(type);
        parts.push_back(p);
    }
    return parts;
}

void readEbrChain(int fd, std::uint32_t ss, std::uint64_t extStart, std::uint64_t diskSectors,
                  std::vector<PartitionInfo>& parts) {
    std::set<std::uint64_t> seen;
    std::uint64_t ebr = extStart;
    int number = 5;
    std::vector<std::uint8_t> sector(ss);
    while (ebr != 0 && ebr < diskSectors && seen.insert(ebr).second && number < 5 + 128) {
        if (!readAt(fd, ebr * ss, sector.data(), ss)) break;
        sigcat::LittleEndianReader r(sector);
        if (r.u16At(510) != 0xAA55) break;
        std::uint8_t type = r.u8At(446 + 4);
        std::uint64_t relStart = r.u32At(446 + 8), length = r.u32At(446 + 12);
        if (type != 0 && length != 0 && !isExtendedType(type)) {
            PartitionInfo p;
            p.number = number++;
            p.byteOffset = (ebr + relStart) * ss;
            p.byteLength = length * ss;
            p.mbrType = type;
            parts.push_back(p);
        }
        std::uint8_t nextType = r.u8At(446 + 16 + 4);
        std::uint64_t nextRel = r.u32At(446 + 16 + 8);
        if (!isExtendedType(nextType) || nextRel == 0) break;
        ebr = extStart + nextRel;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Partition tables

std::vector<PartitionInfo> ReadPartitionTable(const std::string& path, std::uint32_t ss) {
    std::vector<PartitionInfo> parts;
    if (ss < 512 || ss > 65536) ss = 512;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return parts;
    std::uint64_t diskSize = sourceSize(fd);
    std::uint64_t diskSectors = diskSize / ss;
    std::vector<std::uint8_t> mbr(ss);
    if (diskSize >= ss && readAt(fd, 0, mbr.data(), ss)) {
        sigcat::LittleEndianReader r(mbr);
        if (r.u16At(510) == 0xAA55 && !fatBootSectorPlausible(mbr)) {
            bool valid = true, any = false, protective = false;
            for (int i = 0; i < 4; ++i) {
                std::size_t e = 446 + static_cast<std::size_t>(i) * 16;
                std::uint8_t status = r.u8At(e), type = r.u8At(e + 4);
                if (status != 0x00 && status != 0x80) valid = false;
                if (type == 0) continue;
                any = true;
                if (type == 0xEE) protective = true;
            }
            if (valid && any && protective) {
                parts = readGpt(fd, ss, diskSize);
            } else if (valid && any) {
                for (int i = 0; i < 4; ++i) {
                    std::size_t e = 446 + static_cast<std::size_t>(i) * 16;
                    std::uint8_t type = r.u8At(e + 4);
                    std::uint64_t start = r.u32At(e + 8), length = r.u32At(e + 12);
                    if (type == 0 || length == 0 || start == 0 || start >= diskSectors) continue;
                    if (isExtendedType(type)) {
                        readEbrChain(fd, ss, start, diskSectors, parts);
                        continue;
                    }
                    PartitionInfo p;
                    p.number = i + 1;
                    p.byteOffset = start * ss;
                    p.byteLength = length * ss;
                    p.mbrType = type;
                    parts.push_back(p);
                }
            }
        }
    }
    std::sort(parts.begin(), parts.end(),
              [](const PartitionInfo& a, const PartitionInfo& b) { return a.number < b.number; });
    std::vector<std::uint8_t> boot(512);
    for (PartitionInfo& p : parts) {
        if (readAt(fd, p.byteOffset, boot.data(), boot.size())) p.looksFat = fatBootSectorPlausible(boot);
    }
    ::close(fd);
    return parts;
}

// ---------------------------------------------------------------------------
// Drive names

std::uint8_t DriveNumberFromName(const std::string& name) {
    std::string t = trim(name);
    if (t.empty() || !std::isalpha(static_cast<unsigned char>(t[0]))) return 0;
    if (t.size() > 1) {
        if (t[1] != ':') return 0;
        if (t.size() > 3) return 0;
        if (t.size() == 3 && t[2] != '\\' && t[2] != '/') return 0;
    }
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    return static_cast<std::uint8_t>(letter - 'A' + 1);
}

// ---------------------------------------------------------------------------
// CAMRESCUE_DRIVES

std::vector<DriveEntry> DriveMap::parseDriveText(const std::string& driveText) {
    std::vector<DriveEntry> out;
    std::set<char> used;
    for (const std::string& rawItem : split(driveText, ';')) {
        std::string item = trim(rawItem);
        if (item.empty()) continue;
        std::size_t eq = item.find('=');
        if (eq == std::string::npos) throw driveTextError("entry \"" + item + "\" has no '='");
        std::string letterText = trim(item.substr(0, eq));
        if (letterText.size() == 2 && letterText[1] == ':') letterText.pop_back();
        if (letterText.size() != 1 || !std::isalpha(static_cast<unsigned char>(letterText[0])))
            throw driveTextError("\"" + letterText + "\" is not a drive letter");
        DriveEntry e;
        e.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letterText[0])));
        if (!used.insert(e.letter).second) throw driveTextError(std::string("drive ") + e.letter + ": given twice");
        std::vector<std::string> fields = split(item.substr(eq + 1), ',');
        e.sourcePath = trim(fields[0]);
        e.type = DriveType::Removable;
        std::vector<SectorRange>* lastRanges = nullptr;
        bool typeSeen = false;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            std::string f = trim(fields[i]);
            if (f.empty()) continue;
            std::size_t feq = f.find('=');
            if (feq == std::string::npos) {
                if (lastRanges && looksLikeRange(f)) {
                    parseRanges(f, *lastRanges);
                    continue;
                }
                std::string t = lower(f);
                if (typeSeen) throw driveTextError("drive " + std::string(1, e.letter) + ": unexpected \"" + f + "\"");
                typeSeen = true;
                if (t == "removable") e.type = DriveType::Removable;
                else if (t == "floppy") { e.type = DriveType::Removable; e.floppy = true; }
                else if (t == "fixed") e.type = DriveType::Fixed;
                else if (t == "cdrom" || t == "cd-rom") e.type = DriveType::CdRom;
                else if (t == "remote") e.type = DriveType::Remote;
                else if (t == "ramdisk") e.type = DriveType::RamDisk;
                else if (t == "unknown") e.type = DriveType::Unknown;
                else throw driveTextError("drive " + std::string(1, e.letter) + ": unknown type \"" + f + "\"");
                lastRanges = nullptr;
                continue;
            }
            std::string key = lower(trim(f.substr(0, feq)));
            std::string value = trim(f.substr(feq + 1));
            std::uint64_t n = 0;
            if (key == "bad") {
                parseRanges(value, e.badRanges);
                lastRanges = &e.badRanges;
                continue;
            }
            if (key == "badwrite") {
                parseRanges(value, e.badWriteRanges);
                lastRanges = &e.badWriteRanges;
                continue;
            }
            lastRanges = nullptr;
            if (key == "gone") {
                if (!parseU64(value, n)) throw driveTextError("gone=" + value + " is not a count");
                e.goneAfter = n;
            } else if (key == "slow") {
                if (!parseU64(value, n) || n > 10000000) throw driveTextError("slow=" + value + " is not a count of microseconds");
                e.slowMicros = static_cast<std::uint32_t>(n);
            } else if (key == "partition") {
                if (!parseU64(value, n) || n == 0 || n > 255) throw driveTextError("partition=" + value + " is not a partition number");
                e.partitionNumber = static_cast<int>(n);
            } else if (key == "offset") {
                if (!parseU64(value, n)) throw driveTextError("offset=" + value + " is not a byte count");
                e.byteOffset = n;
            } else if (key == "length") {
                if (!parseU64(value, n)) throw driveTextError("length=" + value + " is not a byte count");
                e.byteLength = n;
            } else {
                throw driveTextError("drive " + std::string(1, e.letter) + ": unknown field \"" + key + "\"");
            }
        }
        if (e.partitionNumber != 0 && !e.sourcePath.empty()) {
            std::vector<PartitionInfo> parts = ReadPartitionTable(e.sourcePath);
            auto it = std::find_if(parts.begin(), parts.end(),
                                   [&](const PartitionInfo& p) { return p.number == e.partitionNumber; });
            if (it == parts.end())
                throw driveTextError(e.sourcePath + " has no partition " + std::to_string(e.partitionNumber));
            e.byteOffset = it->byteOffset;
            e.byteLength = it->byteLength;
        }
        out.push_back(e);
    }
    std::sort(out.begin(), out.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
    return out;
}

// ---------------------------------------------------------------------------
// Discovery

namespace {

// The whole-disk names behind a block device number, following dm/md slaves.
void disksOfDevice(const std::string& sysRoot, dev_t dev, std::set<std::string>& out, int depth);

void disksOfSysName(const std::string& sysRoot, const std::string& name, std::set<std::string>& out, int depth) {
    if (depth > 8 || name.empty()) return;
    fs::path block = fs::path(sysRoot) / "block" / name;
    std::error_code ec;
    if (!fs::exists(block, ec)) {
        // A partition: find its disk.
        for (const auto& d : fs::directory_iterator(fs::path(sysRoot) / "block", ec)) {
            if (fs::exists(d.path() / name / "partition", ec)) {
                disksOfSysName(sysRoot, d.path().filename().string(), out, depth + 1);
                return;
            }
        }
        return;
    }
    out.insert(name);
    for (const auto& s : fs::directory_iterator(block / "slaves", ec))
        disksOfSysName(sysRoot, s.path().filename().string(), out, depth + 1);
    for (const auto& part : fs::directory_iterator(block, ec)) {
        if (!fs::exists(part.path() / "partition", ec)) continue;
        for (const auto& s : fs::directory_iterator(part.path() / "slaves", ec))
            disksOfSysName(sysRoot, s.path().filename().string(), out, depth + 1);
    }
    std::string backing = readSmallFile(block / "loop" / "backing_file");
    if (!backing.empty()) {
        struct stat st {};
        if (::stat(backing.c_str(), &st) == 0) disksOfDevice(sysRoot, st.st_dev, out, depth + 1);
    }
}

void disksOfDevice(const std::string& sysRoot, dev_t dev, std::set<std::string>& out, int depth) {
    if (depth > 8 || major(dev) == 0) return;
    fs::path link = fs::path(sysRoot) / "dev" / "block" / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
    std::error_code ec;
    fs::path real = fs::canonical(link, ec);
    if (ec) return;
    std::string name = real.filename().string();
    if (fs::exists(real / "partition", ec)) name = real.parent_path().filename().string();
    disksOfSysName(sysRoot, name, out, depth);
}

}  // namespace

std::vector<std::string> SystemDiskNames() {
    std::set<std::string> disks;
    const std::set<std::string> systemMounts = {"/", "/boot", "/boot/efi", "/efi", "/usr", "/var", "/home"};
    for (const MountEntry& m : ReadMountTable()) {
        if (!systemMounts.count(m.mountPoint)) continue;
        unsigned maj = 0, mn = 0;
        if (std::sscanf(m.majorMinor.c_str(), "%u:%u", &maj, &mn) == 2) disksOfDevice("/sys", makedev(maj, mn), disks, 0);
        struct stat st {};
        if (m.source.rfind("/dev/", 0) == 0 && ::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            disksOfDevice("/sys", st.st_rdev, disks, 0);
        if (::stat(m.mountPoint.c_str(), &st) == 0) disksOfDevice("/sys", st.st_dev, disks, 0);
    }
    std::string line;
    std::ifstream sw("/proc/swaps");
    std::getline(sw, line);  // header
    while (std::getline(sw, line)) {
        std::istringstream ls(line);
        std::string file;
        ls >> file;
        struct stat st {};
        if (file.empty() || ::stat(file.c_str(), &st) != 0) continue;
        disksOfDevice("/sys", S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev, disks, 0);
    }
    return {disks.begin(), disks.end()};
}

std::vector<DriveEntry> DiscoverBlockDevices(const std::string& sysRoot, const std::string& devRoot,
                                             const std::vector<std::string>& systemDisks) {
    struct Found {
        std::string disk;
        int partition = 0;
        std::string node;
        DriveType type;
    };
    std::vector<Found> found;
    std::error_code ec;
    fs::path blockDir = fs::path(sysRoot) / "block";
    std::vector<std::string> names;
    for (const auto& d : fs::directory_iterator(blockDir, ec)) names.push_back(d.path().filename().string());
    std::sort(names.begin(), names.end(), deviceLess);
    const std::set<std::string> system(systemDisks.begin(), systemDisks.end());
    for (const std::string& name : names) {
        if (system.count(name)) continue;
        static const char* const skipped[] = {"loop", "ram", "zram", "dm-", "md", "nbd", "fd", "zd", "nullb"};
        if (std::any_of(std::begin(skipped), std::end(skipped),
                        [&](const char* p) { return name.rfind(p, 0) == 0; }))
            continue;
        fs::path dir = blockDir / name;
        if (name.rfind("sr", 0) == 0) {
            found.push_back({name, 0, (fs::path(devRoot) / name).string(), DriveType::CdRom});
            continue;
        }
        bool mmc = name.rfind("mmcblk", 0) == 0;
        if (mmc && (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos)) continue;
        bool removable = readSmallFile(dir / "removable") == "1";
        // The device link of a USB-attached disk runs through the USB bus.
        std::string target;
        fs::path real = fs::canonical(dir, ec);
        if (!ec) target = real.string();
        else {
            fs::path link = fs::read_symlink(dir, ec);
            if (!ec) target = link.string();
        }
        bool usb = target.find("/usb") != std::string::npos;
        if (!(removable || mmc || usb)) continue;
        std::vector<std::pair<int, std::string>> parts;
        for (const auto& p : fs::directory_iterator(dir, ec)) {
            std::string pn = readSmallFile(p.path() / "partition");
            if (pn.empty()) continue;
            std::uint64_t n = 0;
            if (!parseU64(pn, n)) continue;
            parts.emplace_back(static_cast<int>(n), p.path().filename().string());
        }
        std::sort(parts.begin(), parts.end());
        if (parts.empty()) {
            found.push_back({name, 0, (fs::path(devRoot) / name).string(), DriveType::Removable});
        } else {
            for (const auto& [n, pname] : parts) {
                // An extended partition's node is only a container.
                std::string size = readSmallFile(blockDir / name / pname / "size");
                if (size == "2" || size == "1") continue;
                found.push_back({name, n, (fs::path(devRoot) / pname).string(), DriveType::Removable});
            }
        }
    }
    std::vector<DriveEntry> out;
    char letter = 'D';
    for (const Found& f : found) {
        if (letter > 'Z') break;
        DriveEntry e;
        e.letter = letter++;
        e.sourcePath = f.node;
        e.type = f.type;
        e.discovered = true;
        out.push_back(e);
    }
    return out;
}

// ---------------------------------------------------------------------------
// The map

DriveMap& DriveMap::instance() {
    static DriveMap map;
    return map;
}

void DriveMap::ensureLoaded() {
    if (!loaded_) refresh();
}

void DriveMap::discover() {
    if (const std::optional<UDisks2Objects> objects = UDisks2ManagedObjects())
        entries_ = DrivesFromUDisks2(*objects, SystemDiskNames());
    else
        entries_ = DiscoverBlockDevices("/sys", "/dev", SystemDiskNames());
}

bool DeviceNameLess(const std::string& a, const std::string& b) { return deviceLess(a, b); }

void DriveMap::refresh() {
    std::lock_guard lock(mutex_);
    loaded_ = true;
    entries_.clear();
    if (const char* driveText = std::getenv("CAMRESCUE_DRIVES")) {
        try {
            entries_ = parseDriveText(driveText);
        } catch (...) {
            loaded_ = false;  // report the bad text again on the next use
            throw;
        }
    } else {
        discover();
    }
    for (DriveEntry& a : attached_) {
        bool taken = std::any_of(entries_.begin(), entries_.end(), [&](const DriveEntry& e) { return e.letter == a.letter; });
        if (taken) {
            char l = freeLetter();
            if (l == 0) continue;
            a.letter = l;
        }
        entries_.push_back(a);
    }
    std::sort(entries_.begin(), entries_.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
}

void DriveMap::reset() {
    std::lock_guard lock(mutex_);
    loaded_ = false;
    entries_.clear();
    attached_.clear();
    accessCounts_.clear();
}

char DriveMap::freeLetter() const {
    for (char l = 'D'; l <= 'Z'; ++l) {
        bool used = std::any_of(entries_.begin(), entries_.end(), [&](const DriveEntry& e) { return e.letter == l; });
        if (!used) return l;
    }
    return 0;
}

std::optional<DriveEntry> DriveMap::entry(char letter) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const DriveEntry& e : entries_)
        if (e.letter == letter) return e;
    return std::nullopt;
}

std::optional<DriveEntry> DriveMap::entry(std::uint8_t drive) {
    if (drive < 1 || drive > 26) return std::nullopt;
    return entry(static_cast<char>('A' + drive - 1));
}

std::vector<DriveEntry> DriveMap::entries() {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    return entries_;
}

void DriveMap::setEntry(const DriveEntry& e) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const DriveEntry& x) { return x.letter == e.letter; }),
                   entries_.end());
    entries_.push_back(e);
    std::sort(entries_.begin(), entries_.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
}

std::vector<char> DriveMap::attachImage(const std::string& path, bool whole) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    std::vector<char> letters;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    std::string source = ec ? path : abs.lexically_normal().string();
    // Attaching the same image twice gives its letters again.
    for (const DriveEntry& e : entries_)
        if (!e.discovered && e.sourcePath == source && e.wholeDisk == whole &&
            std::any_of(attached_.begin(), attached_.end(), [&](const DriveEntry& a) { return a.letter == e.letter; }))
            letters.push_back(e.letter);
    if (!letters.empty()) return letters;

    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return letters;
    ::close(fd);
    std::vector<PartitionInfo> parts = ReadPartitionTable(source);
    std::vector<DriveEntry> add;
    if (whole) {
        DriveEntry e;
        e.sourcePath = source;
        e.type = DriveType::Removable;
        e.wholeDisk = true;
        add.push_back(e);
    } else if (parts.empty()) {
        DriveEntry e;
        e.sourcePath = source;
        e.type = DriveType::Removable;
        add.push_back(e);
    } else {
        for (const PartitionInfo& p : parts) {
            DriveEntry e;
            e.sourcePath = source;
            e.type = DriveType::Removable;
            e.byteOffset = p.byteOffset;
            e.byteLength = p.byteLength;
            e.partitionNumber = p.number;
            add.push_back(e);
        }
    }
    for (DriveEntry& e : add) {
        char l = freeLetter();
        if (l == 0) break;
        e.letter = l;
        entries_.push_back(e);
        attached_.push_back(e);
        letters.push_back(l);
    }
    std::sort(entries_.begin(), entries_.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
    return letters;
}

bool DriveMap::countAccess(char letter) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    std::optional<std::uint64_t> limit;
    for (const DriveEntry& e : entries_)
        if (e.letter == letter) limit = e.goneAfter;
    if (!limit) return true;
    for (auto& [l, count] : accessCounts_) {
        if (l == letter) {
            if (count >= *limit) return false;
            ++count;
            return true;
        }
    }
    if (*limit == 0) return false;
    accessCounts_.emplace_back(letter, 1);
    return true;
}

bool DriveMap::gone(char letter) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    for (const DriveEntry& e : entries_) {
        if (e.letter != letter || !e.goneAfter) continue;
        if (*e.goneAfter == 0) return true;
        for (const auto& [l, count] : accessCounts_)
            if (l == letter) return count >= *e.goneAfter;
        return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Free functions over the map

unsigned GetDriveType(const std::string& name) {
    std::uint8_t drive = DriveNumberFromName(name);
    if (drive == 0) return static_cast<unsigned>(DriveType::NoRootDir);
    std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    if (!e) return static_cast<unsigned>(DriveType::NoRootDir);
    return static_cast<unsigned>(e->type);
}

std::string GetLogicalDriveStrings() {
    std::string out;
    for (const DriveEntry& e : DriveMap::instance().entries()) {
        out += e.letter;
        out += ":\\";
        out += '\0';
    }
    if (!out.empty()) out += '\0';
    return out;
}

std::vector<char> AttachImage(const std::string& path) { return DriveMap::instance().attachImage(path); }

char AttachWholeImage(const std::string& path) {
    const std::vector<char> letters = DriveMap::instance().attachImage(path, true);
    return letters.empty() ? 0 : letters.front();
}

namespace {

// The sysfs folder of a block device ("/sys/devices/.../sdb/sdb1"); empty when there is none.
fs::path sysBlockFolder(dev_t dev) {
    std::error_code ec;
    fs::path sys = fs::canonical(fs::path("/sys/dev/block") / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev))), ec);
    return ec ? fs::path() : sys;
}

bool isPartitionFolder(const fs::path& sys) {
    std::error_code ec;
    return !sys.empty() && fs::exists(sys / "partition", ec);
}

// The image file a loop device (or a partition of one) reads, stat'ed.
bool loopBackingFile(dev_t dev, struct stat& out) {
    fs::path sys = sysBlockFolder(dev);
    if (sys.empty()) return false;
    if (isPartitionFolder(sys)) sys = sys.parent_path();
    const std::string backing = readSmallFile(sys / "loop" / "backing_file");
    return !backing.empty() && ::stat(backing.c_str(), &out) == 0;
}

// For a partition device node ("/dev/sdb1"): its disk's node and the
// partition's first byte on it, from sysfs.
std::optional<std::pair<std::string, std::uint64_t>> partitionDevice(const std::string& node) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    const fs::path sys = sysBlockFolder(st.st_rdev);
    if (!isPartitionFolder(sys)) return std::nullopt;
    const std::string start = readSmallFile(sys / "start");
    if (start.empty() || start.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // sysfs counts a partition's start in 512-byte units whatever the sector size.
    return std::pair{"/dev/" + sys.parent_path().filename().string(), std::stoull(start) * 512};
}

}  // namespace

bool DriveIsPartition(std::uint8_t drive) {
    const std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    if (!e || e->sourcePath.empty() || e->wholeDisk) return false;
    if (!e->discovered) return e->partitionNumber > 0 || e->byteOffset != 0;
    return partitionDevice(e->sourcePath).has_value();
}

WholeDisk AttachWholeDiskOf(std::uint8_t drive) {
    WholeDisk w;
    const std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    if (!e || e->sourcePath.empty() || e->wholeDisk) return w;
    if (!e->discovered) {
        if (e->partitionNumber == 0 && e->byteOffset == 0) return w;
        w.letter = AttachWholeImage(e->sourcePath);
        w.volumeByteOffset = e->byteOffset;
        return w;
    }
    if (const auto disk = partitionDevice(e->sourcePath)) {
        w.letter = AttachWholeImage(disk->first);
        w.volumeByteOffset = disk->second;
    }
    return w;
}

std::string DriveSourceDescription(std::uint8_t drive) {
    std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    if (!e || e->sourcePath.empty()) return {};
    if (e->wholeDisk) return e->sourcePath + " (whole disk)";
    if (e->partitionNumber > 0 && !e->discovered)
        return e->sourcePath + " (partition " + std::to_string(e->partitionNumber) + ")";
    if (e->byteOffset != 0 || e->byteLength)
        return e->sourcePath + " (bytes from " + std::to_string(e->byteOffset) + ")";
    return e->sourcePath;
}

bool PathLiesOnDrive(const std::string& folder, std::uint8_t drive, std::string* sourceDescription) {
    std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    if (!e || e->sourcePath.empty()) return false;
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec);
    if (ec) return false;
    p = p.lexically_normal();
    struct stat fst {};
    while (true) {
        if (::stat(p.c_str(), &fst) == 0) break;
        if (!p.has_parent_path() || p.parent_path() == p) return false;
        p = p.parent_path();
    }
    struct stat sst {};
    if (::stat(e->sourcePath.c_str(), &sst) != 0) return false;

    const fs::path folderSys = sysBlockFolder(fst.st_dev);
    const std::string folderDevName = folderSys.empty() ? std::string() : folderSys.filename().string();
    bool hit = false;
    if (S_ISBLK(sst.st_mode)) {
        if (fst.st_dev == sst.st_rdev) hit = true;
        const fs::path src = sysBlockFolder(sst.st_rdev);
        // A whole disk holds every partition on it.
        if (!hit && !folderDevName.empty() && !src.empty() && !isPartitionFolder(src) && fs::exists(src / folderDevName, ec))
            hit = true;
        // Device mapper / md volumes built on the source.
        if (!hit && !src.empty() && !isPartitionFolder(src)) {
            std::set<std::string> under;
            disksOfDevice("/sys", fst.st_dev, under, 0);
            if (under.count(src.filename().string())) hit = true;
        }
        // A card that is a loop device, and a folder on another loop device
        // over the same image file.
        struct stat a {}, b {};
        if (!hit && loopBackingFile(sst.st_rdev, a) && loopBackingFile(fst.st_dev, b) && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino)
            hit = true;
    } else {
        // The image itself is mounted through a loop device.
        struct stat bst {};
        if (loopBackingFile(fst.st_dev, bst) && bst.st_dev == sst.st_dev && bst.st_ino == sst.st_ino) hit = true;
    }
    // A FUSE mount (or any other) whose mounted source is the card or its
    // image: writing below it writes into the card.
    if (!hit) {
        const std::string mine = std::to_string(major(fst.st_dev)) + ":" + std::to_string(minor(fst.st_dev));
        for (const MountEntry& m : ReadMountTable()) {
            struct stat mst {};
            if (m.majorMinor != mine || m.source.empty() || m.source.front() != '/' || ::stat(m.source.c_str(), &mst) != 0)
                continue;
            if (S_ISBLK(sst.st_mode) ? S_ISBLK(mst.st_mode) && mst.st_rdev == sst.st_rdev
                                     : mst.st_dev == sst.st_dev && mst.st_ino == sst.st_ino)
                hit = true;
        }
    }
    if (hit && sourceDescription) *sourceDescription = DriveSourceDescription(drive);
    return hit;
}

}  // namespace camrescue
