// LargeFile: one file at a time, read or written sequentially; writes are
// staged in a 1,000,000-byte buffer and reach the file in whole blocks.

#include "Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace sigcat {

LargeFile::~LargeFile() { closeFile(); }

bool LargeFile::writeAll(const std::uint8_t* p, std::size_t n) { return writeBoth(p, n, nullptr, 0); }

// Writes a then b as one write (of a + b bytes, as one block is written).
bool LargeFile::writeBoth(const std::uint8_t* a, std::size_t an, const std::uint8_t* b, std::size_t bn) {
    iovec parts[2] = {{const_cast<std::uint8_t*>(a), an}, {const_cast<std::uint8_t*>(b), bn}};
    iovec* part = parts;
    int count = bn > 0 ? 2 : 1;
    if (an + bn == 0) return true;
    while (count > 0) {
        const ssize_t put = ::writev(fd_, part, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        std::size_t done = static_cast<std::size_t>(put);
        while (count > 0 && done >= part->iov_len) {
            done -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<std::uint8_t*>(part->iov_base) + done;
            part->iov_len -= done;
        }
    }
    return true;
}

// Writes what is pending, frees the buffer and closes the file. False when
// the pending bytes could not all be written or the close reported an error
// (either way the file on disk is not what was handed over).
bool LargeFile::closeFile() {
    if (fd_ < 0) return true;
    bool ok = true;
    if (writing_ && buffered_ > 0) ok = writeAll(buffer_, buffered_);
    delete[] buffer_;
    buffer_ = nullptr;
    buffered_ = 0;
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    writing_ = false;
    return ok;
}

HRESULT LargeFile::OpenFile(BSTR strFileName, VARIANT_BOOL blnWriteAccess, VARIANT_BOOL* success) {
    if (SysStringLen(strFileName) == 0) return S_OK;  // nothing closed or opened
    return guarded([&]() -> HRESULT {
        const std::string path = utf8FromBstr(strFileName);
        closeFile();
        const bool write = isTrue(blnWriteAccess);
        if (write) {
            buffer_ = new (std::nothrow) std::uint8_t[kBlockSize];
            if (!buffer_) {
                if (success) *success = VARIANT_FALSE;
                return E_OUTOFMEMORY;
            }
            // A link under the name is never written through (ELOOP): a
            // saved file is made where it is named, nowhere else.
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        } else {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st{};
            if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode))) {
                ::close(fd_);
                fd_ = -1;
            }
        }
        if (fd_ < 0) {
            delete[] buffer_;
            buffer_ = nullptr;
            if (success) *success = VARIANT_FALSE;
            return E_FAIL;
        }
        writing_ = write;
        buffered_ = 0;
        if (success) *success = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT LargeFile::WriteData(VARIANT* buffer, LONG bufpos, LONG count, LONG* result) {
    if (!result) return E_POINTER;
    *result = 0;
    if (count <= 0) {
        *result = count;
        return S_OK;
    }
    auto data = byteArrayOf(buffer);
    if (!data) {
        *result = -1;
        return E_INVALIDARG;
    }
    // Only bytes inside the caller's array are ever read.
    if (bufpos < 0 || std::int64_t(bufpos) + count > static_cast<std::int64_t>(data->size())) {
        *result = -1;
        return E_INVALIDARG;
    }
    if (fd_ < 0 || !writing_) {
        *result = -1;
        return E_FAIL;
    }
    const std::uint8_t* src = data->data() + bufpos;
    std::size_t left = static_cast<std::size_t>(count);
    while (left > 0) {
        if (buffered_ == 0 && left >= kBlockSize) {
            // A whole block with nothing staged goes to the file straight
            // from the caller's array: the same 1,000,000-byte writes, one
            // copy less.
            if (!writeAll(src, kBlockSize)) {
                *result = -1;
                return S_OK;
            }
            src += kBlockSize;
            left -= kBlockSize;
            continue;
        }
        if (buffered_ > 0 && buffered_ + left >= kBlockSize) {
            // The staged bytes and the start of the caller's make one whole
            // block: written together, without copying the caller's bytes.
            const std::size_t piece = kBlockSize - buffered_;
            const bool ok = writeBoth(buffer_, buffered_, src, piece);
            buffered_ = 0;
            if (!ok) {
                *result = -1;  // the rest of this call's data is dropped
                return S_OK;
            }
            src += piece;
            left -= piece;
            continue;
        }
        const std::size_t piece = std::min(left, kBlockSize - buffered_);
        std::memcpy(buffer_ + buffered_, src, piece);
        buffered_ += piece;
        src += piece;
        left -= piece;
        if (buffered_ == kBlockSize) {
            const bool ok = writeAll(buffer_, kBlockSize);
            buffered_ = 0;
            if (!ok) {
                *result = -1;  // the rest of this call's data is dropped
                return S_OK;
            }
        }
    }
    *result = count;
    return S_OK;
}

HRESULT LargeFile::ReadData(VARIANT* buffer, LONG* byteCount) {
    if (!byteCount) return E_POINTER;
    *byteCount = 0;
    auto data = byteArrayOf(buffer);
    if (!data) return E_INVALIDARG;
    if (fd_ < 0 || writing_) return S_OK;
    std::size_t done = 0;
    while (done < data->size()) {
        const ssize_t got = ::read(fd_, data->data() + done, data->size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *byteCount = static_cast<LONG>(done);
            return E_FAIL;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    *byteCount = static_cast<LONG>(done);
    return S_OK;
}

HRESULT LargeFile::CloseFile(VARIANT_BOOL* success) {
    const bool ok = closeFile();
    if (!success) return E_POINTER;
    *success = toVariantBool(ok);
    return S_OK;
}

HRESULT LargeFile::FileSize(BSTR strFilePath, double* fSize) {
    if (!fSize) return E_POINTER;
    *fSize = 0.0;
    return guarded([&]() -> HRESULT {
        const std::string path = utf8FromBstr(strFilePath);
        struct stat st{};
        if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return S_OK;
        *fSize = static_cast<double>(static_cast<std::uint64_t>(st.st_size));
        return S_OK;
    });
}

}  // namespace sigcat
