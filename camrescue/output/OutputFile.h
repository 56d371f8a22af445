#pragma once
// The path by which recovered files and device images are written: an
// OutputFile holds the catalogue library's LargeFile writer (writes staged into
// large blocks) and one file open at a time. Each pass owns its own.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace camrescue {

// What an open, close or naming did: true when it was done; otherwise the
// errno value that stopped it (EEXIST: another file has the name).
struct OutputResult {
    bool done = false;
    int error = 0;
    operator bool() const { return done; }
};

class OutputFile {
public:
    OutputFile();
    // A file still open is abandoned (a recovered one keeps its partial name).
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens (creates or truncates) a file for writing; false when it cannot be.
    OutputResult open(const std::string& path);
    // Opens a recovered file: it is written under its partial name (see
    // PartialName) and takes path only when close completes it, so a file
    // under its own name is always whole. False when it cannot be created.
    OutputResult openRecovered(const std::string& path);
    // Appends buffer[start .. start+count-1]; returns the count accepted, or
    // -1 (also for a range outside the buffer, or before the first open).
    // When the writer raised an error, its number is left in *raised (when
    // given) for the front end to show (FileWriteRaisedTexts).
    std::int32_t write(std::span<const std::uint8_t> buffer, std::int32_t start, std::int32_t count,
                       long* raised = nullptr);
    // Closes the open file; false when its pending bytes could not all be
    // written (or a recovered file could not be given its own name: it keeps
    // its partial one). keepBytes >= 0 cuts a recovered file back to that
    // length first.
    OutputResult close(std::int64_t keepBytes = -1);
    // Closes the open file as incomplete: a recovered file keeps its partial name.
    void abandon();

private:
    struct Writer;
    std::unique_ptr<Writer> writer_;   // made at the first open, never without its object
    std::string finalName_;            // the own name the open recovered file takes; "" for other files
    bool open_ = false;
};

// The two texts a front end shows, one box each, when the writer raised
// error `raised`: that it occurred, and what it means.
std::vector<std::string> FileWriteRaisedTexts(long raised);
// Gives a recovered file (written under partialPath) its own name, never
// replacing another file: where a file of the very same bytes has the name
// already (a Deep Scan continued after a kill makes again what it had made),
// that file is it and the partial copy is removed. False (EEXIST when another
// file has the name) leaves the partial file as it is.
OutputResult GiveRecoveredFileName(const std::string& partialPath, const std::string& path);

}  // namespace camrescue
