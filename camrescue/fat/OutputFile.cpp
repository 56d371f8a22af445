/*
 * Writes one output file at a time through a single LargeFile object shared by the whole process.
 * The object is created on the first open and kept after a close, so later files reuse it. Callers
 * open, write and then close; a write before the first open returns -1, and a close before it
 * counts as success.
 */
#include "camrescue/fat/OutputFile.h"

#include "camrescue/platform/SigcatClient.h"
#include "camrescue/platform/UserInterface.h"

namespace camrescue {

namespace {

// The process-wide output file object, created by the first OpenOutputFile.
ComPtr<ILargeFile>& outputFile() {
    static ComPtr<ILargeFile> file;
    return file;
}

}  // namespace

bool OpenOutputFile(const std::string& path) {
    if (!outputFile()) outputFile() = createSigcatObject<ILargeFile>(CLSID_LargeFile);
    VARIANT_BOOL success = VARIANT_FALSE;
    const BStr name = BStr::fromUtf8(path);
    const HRESULT hr = outputFile()->OpenFile(name.get(), VARIANT_TRUE, &success);
    // The call can succeed while the object still reports failure, so both results must agree.
    return SUCCEEDED(hr) && success != VARIANT_FALSE;
}

std::int32_t WriteOutputData(std::span<const std::uint8_t> buffer, std::int32_t start, std::int32_t count) {
    if (!outputFile()) return -1;
    // Negative values are refused before the casts, which would turn them into huge sizes.
    if (start < 0 || count < 0 || static_cast<std::size_t>(start) + static_cast<std::size_t>(count) > buffer.size())
        return -1;
    ByteArrayView view(buffer.data(), buffer.size());
    LONG result = 0;
    const HRESULT hr = outputFile()->WriteData(view.variant(), start, count, &result);
    if (FAILED(hr)) {
        const std::string number = std::to_string(static_cast<long>(hr));
        ui().message("FileWrite " + number + " occurred.", "camrescue", Icon::None);
        ui().message("Error Number: " + number + ". The data could not be written.", "camrescue", Icon::None);
        return -1;
    }
    return static_cast<std::int32_t>(result);
}

bool CloseOutputFile() {
    if (!outputFile()) return true;
    VARIANT_BOOL success = VARIANT_FALSE;
    const HRESULT hr = outputFile()->CloseFile(&success);
    return SUCCEEDED(hr) && success != VARIANT_FALSE;
}

}  // namespace camrescue
