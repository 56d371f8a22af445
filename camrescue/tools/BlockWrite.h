#pragma once
// The writing side of restore and erase: [from, to) of a drive written in
// blocks of up to blockBytes at 64-bit byte positions, each block's bytes
// given by the caller, with progress, the page's events and Stop between
// blocks, through the drive's device opened for writing by the caller.

#include "camrescue/device/Device.h"
#include "camrescue/tools/DeviceTools.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace camrescue::tools_detail {

struct BlockWriteEnd {
    std::uint64_t reached = 0;   // the byte after the last block written
    std::string error;           // why the writing ended early ("" at its end)
    bool stopped = false;        // Stop ended it
};

struct BlockWrite {
    Device* drive = nullptr;
    std::uint64_t from = 0, to = 0;
    std::uint32_t blockBytes = 1 << 20;
    std::uint64_t progressTotal = 0;   // what the progress is told the whole is
    std::int64_t paceInterval = 0;     // the page's events every so many blocks (0: after each)
};

// bytesOf(at, n) gives the n bytes of the block at byte `at` (it may throw,
// which ends the writing with what was written so far).
BlockWriteEnd WriteBlocks(const BlockWrite& run,
                          const std::function<std::span<const std::uint8_t>(std::uint64_t at, std::size_t n)>& bytesOf,
                          DeviceToolsView& view);

}  // namespace camrescue::tools_detail
