#pragma once
// Whether a saved file is whole: each picture is decoded, each raw opened and
// its sensor data found inside the file, each video and audio container walked
// box by box and packet by packet with its index checked against the file's
// length. The answer says what is wrong and where, so the person can tell a
// whole photo from one that is half grey, cut short or holds another file's
// bytes.

#include <cstdint>
#include <string>

namespace camrescue::verify {

// How deep video is checked: every frame decoded, or its key frames only
// (sound is always decoded whole). Auto: every frame while the checks keep
// pace with the files saved, the key frames while files wait to be checked
// (a fast reader). One setting for the process.
enum class CheckDepth { Full, KeyFrames, Auto };
void SetCheckDepth(CheckDepth depth);
CheckDepth CheckDepthSetting();
// The depth of the check made on this thread now: the setting, or for Auto
// what the thread was told (DepthOnThisThread), else Full.
CheckDepth CurrentCheckDepth();

// The depth for the checks made on this thread while it lives.
class DepthOnThisThread {
public:
    explicit DepthOnThisThread(CheckDepth depth);
    ~DepthOnThisThread();
    DepthOnThisThread(const DepthOnThisThread&) = delete;
    DepthOnThisThread& operator=(const DepthOnThisThread&) = delete;

private:
    CheckDepth before_;
};
// "full", "key_frames"; "structure" when no decoder here knew the coding.
const char* DepthName(CheckDepth depth, bool decoded);

enum class CheckStatus {
    Whole,      // every check of its type passed
    Damaged,    // a check failed: problem, detail and offset say which and where
    Unchecked,  // a type no check knows, or a file that could not be read
};

struct FileCheck {
    CheckStatus status = CheckStatus::Unchecked;
    std::string kind;       // "jpeg", "png", "raw", "video", "audio", "picture", "" (unknown type)
    std::string problem;    // damaged: "unreadable_sectors", "truncated", "corrupt", "zeros", "index"; unchecked: why
    std::string detail;     // one sentence for a person
    std::int64_t offset = -1;   // byte of the file where the damage starts; -1 when not known
    double decoded = -1;        // pictures: the part of the picture that decoded (0..1); -1 when not known
    std::int64_t size = 0;      // bytes of the file
    std::string digest;         // content hash (hex) with the size: files with the same bytes share it
    std::string sha256;         // the file's SHA-256 (hex), as sha256sum gives it; "" when it could not be read
    std::uint32_t pieces = 0;   // put back together from this many pieces found on the card (0: saved in one)
    std::string depth;          // video and audio: how deep the check went (DepthName); "" for other kinds
};

const char* StatusName(CheckStatus status);           // "whole", "damaged", "unchecked"
CheckStatus StatusFromName(const std::string& name);  // unknown words are Unchecked

// Checks the file at path. unreadableSectors: sectors inside it the run could
// not read (zeros in their place); such a file is damaged whatever else holds.
// Never throws; a file that cannot be opened is unchecked with the reason.
FileCheck CheckFile(const std::string& path, std::int64_t unreadableSectors = 0);

// The content hash CheckFile records (FileCheck::digest) of the file open at
// fd, read from its current position to its end; "" with *error set when it
// cannot be read.
std::string ContentDigest(int fd, int* error = nullptr);

// The kind of file a name stands for, by its extension ("" when no check knows it).
std::string KindOfName(const std::string& fileName);

}  // namespace camrescue::verify
