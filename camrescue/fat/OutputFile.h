#pragma once
// The one path by which recovered files and device images are written: one
// process-wide LargeFile object from the catalogue library, one file open at a
// time, writes staged into large blocks.

#include <cstdint>
#include <span>
#include <string>

namespace camrescue {

// Opens (creates or truncates) a file for writing; false when it cannot be.
bool OpenOutputFile(const std::string& path);
// Appends buffer[start .. start+count-1]; returns the count accepted, or -1
// (also for a range outside the buffer, or with no output object yet).
std::int32_t WriteOutputData(std::span<const std::uint8_t> buffer, std::int32_t start, std::int32_t count);
// Closes the open file; false when its pending bytes could not all be written.
bool CloseOutputFile();

}  // namespace camrescue
