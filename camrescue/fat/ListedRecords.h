#pragma once
// What a file system pass lists and saves: the folders and files its walk
// finds, and the files it saved whole from consecutive sectors.

#include "camrescue/fat/EntryTimes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace camrescue {

struct DirectoryRecord {
    std::string name;
    std::int32_t firstCluster = 0;
    bool scanned = false;
    std::string path;            // its folders from the root, "DCIM/100CANON"
};

// What a listed file's entry says of it: live, or deleted with its first
// cluster free (or no clusters at all: its data may still be there) or in use
// by another file (it is not listed).
enum EntryStatus : std::uint8_t { LiveEntry = 0, DeletedClusterFree = 1, DeletedClusterInUse = 2 };

struct FileRecord {
    std::uint8_t attributes = 0;
    std::int32_t firstCluster = 0;
    std::string name;
    std::int64_t size = 0;       // the entry's unsigned 32-bit size
    EntryStatus status = LiveEntry;
    bool corrupted = false;      // the entry was re-aligned
    bool cutShort = false;       // its cluster chain ends before its length: saved shorter
    bool byStart = false;        // listed under a name no format knows: saved when its first bytes start one
    std::string folder;          // the folder it is listed in, "DCIM/100CANON"; "" for the root
    std::optional<EntryTime> modified, created;   // the entry's times, where it holds valid ones
    bool nameGuessed = false;    // a deleted short entry: its first letter, which deleting overwrote, was guessed
};

// A file the pass saved whole from consecutive sectors of the drive: the
// Deep Scan need not cut it out a second time.
struct SavedExtent {
    std::int64_t firstSector = 0;  // in the drive's sectors
    std::int64_t size = 0;         // bytes
    bool live = false;             // a live entry (not a deleted one)
};

}  // namespace camrescue
