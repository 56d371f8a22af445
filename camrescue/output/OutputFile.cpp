#include "camrescue/output/OutputFile.h"

#include "camrescue/platform/AtomicFile.h"

#include "camrescue/output/OutputNames.h"

#include "camrescue/catalogue/SigcatClient.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>
#include <vector>

// The catalogue library's component types.
using namespace sigcat;

namespace camrescue {

namespace {

// Whether b is a regular file (not a link) holding the bytes of a.
bool sameBytes(const std::string& a, const std::string& b) {
    struct stat st;
    if (::lstat(b.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
        if (fa.gcount() == 0) return true;
    }
}

}  // namespace

OutputResult GiveRecoveredFileName(const std::string& partialPath, const std::string& path) {
    if (const int error = RenameNoReplace(partialPath, path); error != EEXIST) return {error == 0, error};
    // The very same file under that name already: the copy is not kept twice.
    if (!sameBytes(partialPath, path)) return {false, EEXIST};
    ::unlink(partialPath.c_str());
    return {true, 0};
}

// Defined here so that the header needs no library types. The constructor and destructor stand
// below it because unique_ptr needs the complete type to delete it.
struct OutputFile::Writer {
    ComPtr<ILargeFile> file;
};

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() {
    if (open_) abandon();
}

OutputResult OutputFile::open(const std::string& path) {
    // Cleared before anything can fail, so that a close after a failed open has no earlier name to
    // rename to.
    finalName_.clear();
    // Made once; a library that cannot make it raises (RaisedError).
    if (!writer_) writer_ = std::make_unique<Writer>(Writer{createSigcatObject<ILargeFile>(CLSID_LargeFile)});
    VARIANT_BOOL success = VARIANT_FALSE;
    const BStr name = BStr::fromUtf8(path);
    // Reset so that an old errno is not reported as this failure's cause; if the library sets
    // none, EIO is given.
    errno = 0;
    const HRESULT hr = writer_->file->OpenFile(name.get(), VARIANT_TRUE, &success);
    // The writer says only that it failed; the cause is the open's, read at once.
    open_ = SUCCEEDED(hr) && success != VARIANT_FALSE;
    if (open_) return {true, 0};
    return {false, errno ? errno : EIO};
}

OutputResult OutputFile::openRecovered(const std::string& path) {
    const OutputResult opened = open(PartialName(path));
    // Has to follow open, which clears the name, and is set only when there is a partial file to
    // rename.
    if (opened) finalName_ = path;
    return opened;
}

void OutputFile::abandon() {
    // With the name gone, close stops after closing the object and neither cuts nor renames.
    finalName_.clear();
    close();
}

std::int32_t OutputFile::write(std::span<const std::uint8_t> buffer, std::int32_t start, std::int32_t count,
                               long* raised) {
    if (!writer_) return -1;
    // The sum is made in size_t because two large int32 values, such as 2147483647 and 1, would
    // overflow as int32.
    if (start < 0 || count < 0 || static_cast<std::size_t>(start) + static_cast<std::size_t>(count) > buffer.size())
        return -1;
    ByteArrayView view(buffer.data(), buffer.size());
    LONG result = 0;
    const HRESULT hr = writer_->file->WriteData(view.variant(), start, count, &result);
    if (FAILED(hr)) {
        // Set only for a raised error; a refused range or a short count leaves it untouched.
        if (raised) *raised = static_cast<long>(hr);
        return -1;
    }
    return static_cast<std::int32_t>(result);
}

OutputResult OutputFile::close(std::int64_t keepBytes) {
    // Taken out before closing, so even a failed close leaves no name behind for a second one to
    // act on.
    const std::string path = std::exchange(finalName_, {});
    open_ = false;
    if (!writer_) return {true, 0};
    VARIANT_BOOL success = VARIANT_FALSE;
    errno = 0;
    const HRESULT hr = writer_->file->CloseFile(&success);
    const bool closed = SUCCEEDED(hr) && success != VARIANT_FALSE;
    if (!closed) return {false, errno ? errno : EIO};
    // Ordinary and abandoned files end here, so keepBytes has no effect on them.
    if (path.empty()) return {true, 0};
    // Cut back before it takes its name: a file under its own name is final.
    if (keepBytes >= 0 && ::truncate(PartialName(path).c_str(), keepBytes) != 0) return {false, errno};
    return GiveRecoveredFileName(PartialName(path), path);
}

std::vector<std::string> FileWriteRaisedTexts(long raised) {
    const std::string number = std::to_string(raised);
    return {"FileWrite " + number + " occurred.", "Error Number: " + number + ". The data could not be written."};
}

}  // namespace camrescue
