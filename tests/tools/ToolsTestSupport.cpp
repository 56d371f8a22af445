/*
 * Builds card images, reads them back for comparison, and puts the program's shared state in place
 * around each test. makeCard sizes and fills a file, then writeBootSector lays a FAT32 boot sector
 * over its start through writeAt; sameBytes and allZero check ranges through readAt. SetUp and
 * TearDown set and undo state that belongs to the whole process: the environment, frmPasser, the
 * user interface and the drive map. A test makes its cards, names them to useDrives, and only then
 * runs a tool.
 */
#include "tools/ToolsTestSupport.h"

#include "camrescue/catalogue/SigcatClient.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/TextStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

// The catalogue library's component types.
using namespace sigcat;

namespace camrescue::test {

namespace {

// FAT fields are little-endian whatever the host: 512, or 0x0200, is stored as 00 02.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void writeBootSector(const std::string& path, const CardSpec& spec) {
    const std::uint16_t bps = spec.bytesPerSector;
    std::vector<std::uint8_t> b(bps, 0);
    const std::uint8_t spc = bps >= 2048 ? 2 : 8;
    const std::uint64_t sectors = spec.bytes / bps;
    const std::uint64_t clusters = sectors / spc + 2;
    // Four bytes per FAT entry, rounded up to whole sectors; the 2 added above covers the two
    // reserved entries. For 63963136 bytes: 124928 sectors, 15618 entries, 62472 bytes, 123
    // sectors.
    const auto fatSectors = static_cast<std::uint32_t>((clusters * 4 + bps - 1) / bps);
    b[0] = 0xEB; b[1] = 0x58; b[2] = 0x90;
    const char oem[] = "MSWIN4.1";
    std::copy(oem, oem + 8, b.begin() + 3);
    put16(b, 11, bps);
    b[13] = spc;
    put16(b, 14, spec.reservedSectors);
    b[16] = 2;                                    // FAT copies
    // FAT32 leaves the root entry count and the 16-bit sector total and FAT size at zero; the real
    // values go into the 32-bit fields at 32 and 36.
    put16(b, 17, 0);                              // root entries (FAT32 layout)
    put16(b, 19, 0);
    b[21] = 0xF8;
    put16(b, 22, 0);
    put32(b, 32, static_cast<std::uint32_t>(sectors));
    put32(b, 36, fatSectors);
    put32(b, 44, 2);                              // root cluster
    put16(b, 48, 1);
    put16(b, 50, 6);                              // backup boot sector
    b[66] = 0x29;
    const char type[] = "FAT32   ";
    std::copy(type, type + 8, b.begin() + 82);
    // The signature stays at 510 for larger sectors too, so bytesPerSector must be at least 512.
    b[510] = 0x55;
    b[511] = 0xAA;
    writeAt(path, 0, b);
}

// The boot sector goes in last because the fill covers the first sector as well. Failures are
// reported with EXPECT, since ASSERT cannot be used in a function that returns a value.
std::string makeCard(const std::filesystem::path& p, const CardSpec& spec) {
    const std::string path = p.string();
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(spec.bytes)), 0);
    if (spec.fill) {
        // splitmix64: fast enough for cards of tens of megabytes in a debug build.
        std::uint64_t state = 0x9E3779B97F4A7C15ull * (spec.seed + 1);
        std::vector<std::uint8_t> block(1 << 20);
        for (std::uint64_t at = 0; at < spec.bytes; at += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
                z ^= z >> 31;
                for (int k = 0; k < 8; ++k) block[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(z >> (8 * k));
            }
            // The block is always filled whole; the last write is cut so that the file keeps its
            // size.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), spec.bytes - at));
            EXPECT_EQ(::pwrite(fd, block.data(), n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
        }
    }
    ::close(fd);
    // On a smaller card the boot sector would make the file grow past spec.bytes.
    if (spec.bytes >= spec.bytesPerSector) writeBootSector(path, spec);
    return path;
}

void writeAt(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Returns fewer bytes than asked at the end of the file and none when reading fails, so callers
// compare the size.
std::vector<std::uint8_t> readAt(const std::string& path, std::uint64_t offset, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    const ssize_t r = ::pread(fd, out.data(), n, static_cast<off_t>(offset));
    out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    ::close(fd);
    return out;
}

std::uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

bool sameBytes(const std::string& a, const std::string& b, std::uint64_t offset, std::uint64_t length) {
    constexpr std::size_t kBlock = 8 << 20;
    for (std::uint64_t at = offset; at < offset + length; at += kBlock) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, offset + length - at));
        const auto x = readAt(a, at, n);
        const auto y = readAt(b, at, n);
        if (x.size() != n || x != y) return false;
    }
    return true;
}

// A range past the end of the file counts as not zero, so a shortened card does not pass as
// erased. An empty range is true.
bool allZero(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    constexpr std::size_t kBlock = 8 << 20;
    for (std::uint64_t at = offset; at < offset + length; at += kBlock) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, offset + length - at));
        const auto x = readAt(path, at, n);
        if (x.size() != n || std::any_of(x.begin(), x.end(), [](std::uint8_t v) { return v != 0; })) return false;
    }
    return true;
}

// One settings store for the whole test program, with the catalogue library
// registered once (registration writes every key with its own synced write);
// the tools only read it.
const std::filesystem::path& registeredStore() {
    // Declared before store, so the folder outlives it and lasts until the program ends.
    static TempDir folder;
    static const std::filesystem::path store = [] {
        const std::filesystem::path p = folder.path() / "registry";
        ScopedEnv env("CAMRESCUE_REGISTRY", p.c_str());
        registerSigcat((binDir() / "libsigcat.so").string());
        return p;
    }();
    return store;
}

void ToolsTest::SetUp() {
    registryEnv = std::make_unique<ScopedEnv>("CAMRESCUE_REGISTRY", registeredStore().c_str());
    frmPasser().reset();
    frmPasser().setAppPath(binDir().string());
    LoadStoreTexts("English");
    ASSERT_EQ(frmPasser().text("LANG232"), kTitle);
    setUi(&scripted);
}

// The variable is restored before the map is reset, so the map cannot pick up this test's drives
// again. setUi comes first because scripted dies with the fixture.
void ToolsTest::TearDown() {
    setUi(nullptr);
    drivesEnv.reset();
    DriveMap::instance().reset();
    frmPasser().reset();
}

void ToolsTest::useDrives(const std::string& driveText) {
    drivesEnv.reset();  // the previous value comes back before the new one is taken
    // Without the reset above, the new object would be built first, and the old one's destructor
    // would then put the earlier value back over it.
    drivesEnv = std::make_unique<ScopedEnv>("CAMRESCUE_DRIVES", driveText.c_str());
    DriveMap::instance().reset();
}

std::vector<std::string> ToolsTest::boxTexts() const {
    std::vector<std::string> out;
    for (const auto& b : scripted.boxes) out.push_back(b.text);
    return out;
}

// Also true when no box was shown, so tests check the number of boxes as well.
bool ToolsTest::allTitled() const {
    return std::all_of(scripted.boxes.begin(), scripted.boxes.end(),
                       [](const ScriptedUserInterface::Box& b) { return b.title == kTitle; });
}

}  // namespace camrescue::test
