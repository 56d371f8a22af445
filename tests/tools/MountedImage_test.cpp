// Restore and erase never write an image file that is mounted, through a
// loop device or by a FUSE file system, as they never write a mounted card.

#include "tools/ToolsTestSupport.h"

#include "camrescue/device/MountTable.h"

#include <sys/mount.h>

#include <fstream>
#include <iostream>
#include <functional>
#include <regex>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;

class MountedImageTest : public ToolsTest {};

// A loop mount, and a file system whose mounted source is the image file
// itself as a FUSE file system's is (a tmpfs given the image's name as its
// source stands in for one where no FUSE file system is installed).
TEST_F(MountedImageTest, AMountedImageIsNeitherRestoredNorErased) {
    if (!haveTool("mkfs.ext4") || !haveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.ext4 and mkfs.fat are needed";
    const std::string card = path("card.img"), other = path("other.img");
    // An ext4 volume the kernel here can mount, with mkfs.fat's boot sector in
    // its first sector (which ext4 leaves unused): the tools read a FAT card.
    ASSERT_EQ(runCommand("truncate -s 8M '" + card + "' '" + other + "' && mkfs.fat '" + other + "' >/dev/null && " +
                         "mkfs.ext4 -q -F '" + card + "' && dd if='" + other + "' of='" + card +
                         "' bs=512 count=1 conv=notrunc status=none"),
              0);
    const std::string before = sha256File(card);
    const fs::path mnt = tmp.path() / "mnt";
    fs::create_directory(mnt);
    useDrives("E=" + card + ",removable");
    struct Mount {
        const char* name;
        std::string command;
    } mounts[] = {
        {"loop device", "mount -t ext4 -o loop,ro '" + card + "' '" + mnt.string() + "'"},
        {"FUSE-like source", "mount -t tmpfs '" + card + "' '" + mnt.string() + "'"},
    };
    for (const Mount& m : mounts) {
        SCOPED_TRACE(m.name);
        if (runCommand(m.command + " 2>/dev/null") != 0) {
            std::cout << "[ SKIPPED  ] " << m.name << ": the image cannot be mounted so here (needs root)\n";
            continue;
        }
        struct Unmount {
            std::string path;
            ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
        } unmount{mnt.string()};
        struct Tool {
            const char* name;
            std::function<DeviceToolOutcome()> run;
        } tools[] = {
            {"erase", [&] { return SecureEraseDevice(E, true, view); }},
            {"restore",
             [&] {
                 scripted.files = {other};
                 scripted.answers = {Answer::Yes};
                 return RestoreDevice(E, view);
             }},
        };
        for (const Tool& t : tools) {
            SCOPED_TRACE(t.name);
            scripted = {};
            const DeviceToolOutcome r = t.run();
            EXPECT_NE(r.result, DeviceToolResult::Completed);
            ASSERT_FALSE(scripted.boxes.empty());
            EXPECT_NE(scripted.boxes.back().text.find("(" + card + ") is mounted at " + mnt.string()), std::string::npos)
                << scripted.boxes.back().text;
            EXPECT_EQ(sha256File(card), before);
        }
    }
}

// A FUSE file system names the image file itself as its source; a mount of
// another file, or of a file of the same name elsewhere, is not the image's.
TEST_F(MountedImageTest, AFuseMountOfTheImageFileIsFoundInTheMountTable) {
    const std::string card = path("card one.img"), other = path("other.img");
    writeFileBytes(card, std::vector<std::uint8_t>(4096, 1));
    writeFileBytes(other, std::vector<std::uint8_t>(4096, 2));
    const std::string escaped = std::regex_replace(card, std::regex(" "), "\\040");
    std::ofstream(path("mountinfo"))
        << "22 1 0:21 / /proc rw - proc proc rw\n"
        << "36 25 0:52 / /media/card\\040one rw,nosuid - fuse.fuse2fs " << escaped << " rw\n"
        << "37 25 0:53 / /media/other rw,nosuid - fuse.fusefat " << other << " rw\n";

    EXPECT_EQ(MountPointsOfImage(card, path("mountinfo")), std::vector<std::string>{"/media/card one"});
    EXPECT_EQ(MountPointsOfImage(other, path("mountinfo")), std::vector<std::string>{"/media/other"});
    EXPECT_TRUE(MountPointsOfImage(path("unmounted.img"), path("mountinfo")).empty());
}

}  // namespace
}  // namespace camrescue::test
