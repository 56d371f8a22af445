// The exFAT structures on the bytes of a volume made by mkfs.exfat: the boot
// checksum (bytes 106, 107 and 112 left out), the set checksum (bytes 2 and 3
// of the first entry left out, in-use bits as written), the name hash, the
// up-case table, and a volume read from memory with a damaged main region.

#include "camrescue/device/Device.h"
#include "camrescue/exfat/ExFatFormat.h"
#include "camrescue/exfat/ExFatVolume.h"
#include "support/TestSupport.h"

#include <fstream>

using namespace camrescue;
using namespace camrescue::exfat;
using namespace camrescue::test;

namespace {

// An empty 4 MiB exFAT volume from mkfs.exfat (4 KiB clusters); the entry
// sets the tests need are built below.
std::vector<std::uint8_t> freshVolume(TempDir& tmp) {
    const auto p = tmp / "v.img";
    { std::ofstream f(p, std::ios::binary); }
    std::filesystem::resize_file(p, 4 << 20);
    if (runCommand("mkfs.exfat -c 4K -L UNIT '" + p.string() + "' >/dev/null 2>&1") != 0) return {};
    return readFileBytes(p);
}

// A File entry set for name, in use, with its checksum.
std::vector<std::uint8_t> entrySet(const std::u16string& name, std::uint32_t first, std::uint64_t length,
                                   const UpcaseTable& up) {
    const std::size_t names = (name.size() + 14) / 15;
    std::vector<std::uint8_t> e(32 * (2 + names), 0);
    e[0] = 0x85;
    e[1] = static_cast<std::uint8_t>(1 + names);
    e[4] = 0x20;
    e[32] = 0xC0;
    e[33] = 0x03;   // AllocationPossible, NoFatChain
    e[35] = static_cast<std::uint8_t>(name.size());
    const std::uint16_t hash = up.nameHash(name);
    e[36] = hash & 0xFF;
    e[37] = hash >> 8;
    for (int i = 0; i < 8; ++i) e[40 + i] = e[56 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    for (int i = 0; i < 4; ++i) e[52 + i] = static_cast<std::uint8_t>(first >> (8 * i));
    for (std::size_t k = 0; k < names; ++k) {
        e[64 + 32 * k] = 0xC1;
        for (std::size_t c = 0; c < 15 && 15 * k + c < name.size(); ++c) {
            e[64 + 32 * k + 2 + 2 * c] = name[15 * k + c] & 0xFF;
            e[64 + 32 * k + 3 + 2 * c] = name[15 * k + c] >> 8;
        }
    }
    const std::uint16_t sum = EntrySetChecksum(e, false);
    e[2] = sum & 0xFF;
    e[3] = sum >> 8;
    return e;
}

}  // namespace

TEST(ExFatFormat, TheBootChecksumOfMkfsLeavesOutTheFlagsAndThePercentInUse) {
    TempDir tmp;
    std::vector<std::uint8_t> v = freshVolume(tmp);
    if (v.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) is needed";
    const std::span<const std::uint8_t> region(v.data(), 12 * 512);
    EXPECT_TRUE(BootRegionChecksumHolds(region, 512));
    EXPECT_TRUE(BootRegionChecksumHolds(std::span<const std::uint8_t>(v.data() + 12 * 512, 12 * 512), 512)) << "backup";
    const auto boot = ParseBootSector(region.first(512));
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->bytesPerSector(), 512u);
    EXPECT_EQ(boot->bytesPerCluster(), 4096u);
    EXPECT_EQ(boot->VolumeLength, 8192u);
    // VolumeFlags and PercentInUse change while a volume is used: not summed.
    v[106] ^= 0x02;
    v[112] = 77;
    EXPECT_TRUE(BootRegionChecksumHolds(region, 512));
    // Any other byte of the eleven sectors is.
    v[120] ^= 1;
    EXPECT_FALSE(BootRegionChecksumHolds(region, 512));
    v[120] ^= 1;
    v[10 * 512 + 5] ^= 1;
    EXPECT_FALSE(BootRegionChecksumHolds(region, 512));
}

TEST(ExFatFormat, BootSectorsThatDescribeNoVolumeAreRefused) {
    TempDir tmp;
    const std::vector<std::uint8_t> v = freshVolume(tmp);
    if (v.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) is needed";
    const auto with = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> s(v.begin(), v.begin() + 512);
        s[at] = value;
        std::string why;
        return ParseBootSector(s, &why).has_value();
    };
    EXPECT_TRUE(with(200, 1));
    EXPECT_FALSE(with(108, 8));    // 256-byte sectors
    EXPECT_FALSE(with(108, 13));   // 8 KiB sectors
    EXPECT_FALSE(with(109, 17));   // 64 MiB clusters
    EXPECT_FALSE(with(110, 3));    // three FATs
    EXPECT_FALSE(with(3, 'N'));    // not exFAT
    EXPECT_FALSE(with(99, 0x80));  // the root cluster far past the heap
    EXPECT_FALSE(ParseBootSector(std::vector<std::uint8_t>(100, 0)).has_value());
}

TEST(ExFatFormat, EntrySetsLiveAndDeletedWithTheirChecksumAndName) {
    UpcaseTable up;
    const std::u16string name = u"Geburtstag am See – Übersicht.jpg";   // 33 characters: three name entries
    std::vector<std::uint8_t> dir = entrySet(name, 77, 123456, up);
    dir.resize(dir.size() + 64, 0);
    auto s = ParseEntrySet(dir, 0);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->deleted);
    EXPECT_TRUE(s->checksumHolds);
    EXPECT_EQ(s->name, name);
    EXPECT_EQ(s->firstCluster, 77u);
    EXPECT_EQ(s->dataLength, 123456u);
    EXPECT_TRUE(s->noFatChain());
    EXPECT_EQ(s->entries(), 5u);
    EXPECT_EQ(s->nameHash, up.nameHash(u"GEBURTSTAG AM SEE – ÜBERSICHT.JPG"));
    EXPECT_TRUE(LooksLikeDirectoryData(dir));

    // Deleted: the in-use bits cleared, the checksum as it was written.
    for (std::size_t k = 0; k < 5; ++k) dir[32 * k] &= 0x7F;
    s = ParseEntrySet(dir, 0);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->deleted);
    EXPECT_TRUE(s->checksumHolds);
    EXPECT_TRUE(LooksLikeDirectoryData(dir));

    // Bytes 2 and 3 are the checksum itself; any other byte is summed.
    dir[32 * 3 + 4] ^= 1;
    s = ParseEntrySet(dir, 0);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->checksumHolds);
    EXPECT_FALSE(LooksLikeDirectoryData(dir)) << "no set with a valid checksum";

    // A set whose entries are of mixed states is no set.
    dir[32] |= 0x80;
    EXPECT_FALSE(ParseEntrySet(dir, 0));
    // Photo data is no folder.
    std::vector<std::uint8_t> photo(512);
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<std::uint8_t>(i * 37 + 11);
    photo[0] = 0xFF;
    EXPECT_FALSE(LooksLikeDirectoryData(photo));
    EXPECT_FALSE(LooksLikeDirectoryData(std::vector<std::uint8_t>(512, 0)));
}

TEST(ExFatFormat, TheUpcaseTableOfMkfsLoadsAndFoldsBeyondAscii) {
    TempDir tmp;
    const std::vector<std::uint8_t> v = freshVolume(tmp);
    if (v.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) is needed";
    MemoryDevice dev(v);
    Volume vol(dev);
    std::string why;
    ASSERT_TRUE(vol.open(why)) << why;
    EXPECT_FALSE(vol.backupBootRegionUsed());
    EXPECT_EQ(vol.label(), "UNIT");
    EXPECT_TRUE(vol.hasBitmap());
    EXPECT_TRUE(vol.upcaseFromVolume());
    EXPECT_EQ(vol.upcase().upper(u'a'), u'A');
    EXPECT_EQ(vol.upcase().upper(u'ü'), u'Ü');
    EXPECT_EQ(vol.upcase().upper(u'ω'), u'Ω');   // Greek: only the volume's table knows it
    EXPECT_TRUE(vol.allocated(vol.boot().FirstClusterOfRootDirectory));
    EXPECT_FALSE(vol.allocated(vol.boot().ClusterCount));
}

TEST(ExFatFormat, AVolumeWhoseMainRegionFailsItsChecksumIsReadFromTheBackup) {
    TempDir tmp;
    std::vector<std::uint8_t> v = freshVolume(tmp);
    if (v.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) is needed";
    v[3 * 512 + 17] ^= 0x40;   // an extended boot sector: the main checksum fails
    {
        MemoryDevice dev(v);
        Volume vol(dev);
        std::string why;
        ASSERT_TRUE(vol.open(why)) << why;
        EXPECT_TRUE(vol.backupBootRegionUsed());
        EXPECT_FALSE(vol.bootChecksumFailed());
        EXPECT_NE(why.find("checksum"), std::string::npos);
    }
    // Both damaged the same way: the fields are used, and the pass says so.
    v[15 * 512 + 17] ^= 0x40;
    MemoryDevice dev(v);
    Volume vol(dev);
    std::string why;
    ASSERT_TRUE(vol.open(why));
    EXPECT_TRUE(vol.bootChecksumFailed());
    EXPECT_FALSE(vol.backupBootRegionUsed());
}

TEST(ExFatFormat, ADeletedFilesChainIsUsedOnlyWhereItIsWholeAndFree) {
    TempDir tmp;
    std::vector<std::uint8_t> v = freshVolume(tmp);
    if (v.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) is needed";
    MemoryDevice probe(v);
    Volume geometry(probe);
    std::string why;
    ASSERT_TRUE(geometry.open(why));
    const BootSector b = geometry.boot();
    // A chain 100 -> 101 -> 200 -> end in the FAT, the clusters free in the bitmap.
    const auto setFat = [&](std::uint32_t c, std::uint32_t next) {
        const std::size_t at = std::size_t{b.FatOffset} * 512 + 4 * c;
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(next >> (8 * i));
    };
    setFat(100, 101);
    setFat(101, 200);
    setFat(200, 0xFFFFFFFF);
    {
        MemoryDevice dev(v);
        Volume vol(dev);
        ASSERT_TRUE(vol.open(why));
        const StreamLayout l = vol.layout(100, 3 * 4096, false, true);
        EXPECT_EQ(l.source, LayoutSource::FatChain);
        ASSERT_EQ(l.runs.size(), 2u);
        EXPECT_EQ(l.runs[0].first, 100u);
        EXPECT_EQ(l.runs[0].count, 2u);
        EXPECT_EQ(l.runs[1].first, 200u);
        EXPECT_TRUE(l.whole);
        // Longer than its chain: the chain is not the file's; the free clusters stand in.
        const StreamLayout longer = vol.layout(100, 4 * 4096, false, true);
        EXPECT_EQ(longer.source, LayoutSource::FreeClusters);
        EXPECT_EQ(longer.runs.size(), 1u);
        EXPECT_EQ(longer.clusters, 4u);
        // Clusters other deleted files hold are passed over.
        const std::vector<ClusterRun> claimed{{101, 2}};
        const StreamLayout around = vol.layout(100, 4 * 4096, false, true, &claimed);
        ASSERT_EQ(around.runs.size(), 2u);
        EXPECT_EQ(around.runs[1].first, 103u);
        // A live file follows its chain as it is.
        EXPECT_EQ(vol.layout(100, 3 * 4096, false, false).source, LayoutSource::FatChain);
    }
    // A loop in the chain ends it.
    setFat(200, 100);
    MemoryDevice dev(v);
    Volume vol(dev);
    ASSERT_TRUE(vol.open(why));
    const StreamLayout loop = vol.layout(100, 0, false, false);
    EXPECT_EQ(loop.clusters, 3u);
    EXPECT_FALSE(loop.whole);
}
