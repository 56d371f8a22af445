// SupportedFileTypes: the catalogue, its file, and the search for the file
// type that starts at a position of a buffer.

#include "Classes.h"

#include <sigcat/LittleEndianReader.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sigcat {

namespace {

// Keeps the catalogue as an ordered list of file types keyed by extension, reads and writes it as
// one byte record, and finds the type whose signature starts at a position of a buffer. Searches
// use a table that groups signatures by their first byte, rebuilt by FindMatchingStart when the
// shared generation has moved on. The table holds raw pointers into the items, so a change to an
// item's signatures must advance that generation. If the list holds objects of other classes, the
// table is left out and each item is asked through its interface. Loading and saving use the same
// record code as the in-memory calls.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    // Only a regular file has a size to rely on for the single allocation below. The INT32_MAX
    // limit keeps every position within a LONG.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && st.st_size <= INT32_MAX;
    if (ok) {
        out.assign(static_cast<std::size_t>(st.st_size), 0);
        std::size_t done = 0;
        // read may deliver less than asked, so it is repeated from where it stopped; an
        // interrupted call is simply tried again. A return of 0 before the end means the file has
        // shrunk, and the length comparison below then reports failure.
        while (done < out.size()) {
            const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        ok = done == out.size();
    }
    ::close(fd);
    return ok;
}

// write may accept only part of the data. If the first call takes 4096 of 10000 bytes, the next
// starts at offset 4096 with 5904 left.
bool writeAllTo(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// The process's file creation mask, read without changing it (setting it to
// read it back would race with other threads creating files).
mode_t currentUmask() {
    // Linux gives the mask as a line such as "Umask: 0022". The text after the six characters of
    // the label is parsed as octal, giving 022, which is also the value assumed when the line or
    // /proc is absent.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// Writes the file in one piece. The bytes go to a temporary file beside it
// that then replaces it, so a failed save (a full disk) leaves the old
// catalogue as it was; where no temporary file can be made there, the file
// is truncated and written directly.
bool writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (path.empty()) return false;
    std::string target = path;
    // rename would replace the link itself and not the file behind it, so the link is resolved
    // first. realpath fails for a file that does not exist yet, and the given path is then used as
    // it is.
    if (char* real = ::realpath(path.c_str(), nullptr)) {  // write through a symbolic link
        target = real;
        std::free(real);
    }
    struct stat old{};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) return false;

    // The temporary file lies in the target's own folder because rename works only within one file
    // system. mkostemp overwrites the X characters in place, so temp holds the real name
    // afterwards.
    std::string temp = target + ".XXXXXX";
    const int tfd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (tfd >= 0) {
        // mkostemp creates the file readable and writable by its owner only, so the mode must be
        // set explicitly. An existing file passes on its own mode; a new one gets what open would
        // have given, for example 0666 with mask 022 gives 0644.
        mode_t mode;
        if (existed) {
            mode = old.st_mode & 07777;
        } else {
            mode = 0666 & ~currentUmask();
        }
        // The data is flushed before the rename, so that after a crash the target name does not
        // lead to a file whose contents never reached the disk.
        bool ok = ::fchmod(tfd, mode) == 0 && writeAllTo(tfd, bytes) && ::fsync(tfd) == 0;
        // close stands first so that it runs even after a failure, and its own error counts
        // because it can report a late write error.
        ok = (::close(tfd) == 0) && ok;
        // rename swaps the file in one step: another process opening the name gets the old file or
        // the complete new one.
        if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
        ::unlink(temp.c_str());
        if (ok) return false;
        if (!existed) return false;
        // The folder may refuse new files while the file itself is writable: fall through.
    }
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = writeAllTo(fd, bytes);
    ok = (::close(fd) == 0) && ok;
    return ok;
}

}  // namespace

SupportedFileTypes::~SupportedFileTypes() {
    if (!items_.empty()) catalogueChanged();
}

// The change is reported before the list is emptied, since the test needs the old contents.
// Clearing an empty list reports nothing and leaves search tables valid.
void SupportedFileTypes::clear() {
    if (!items_.empty()) catalogueChanged();
    items_.clear();
}

// An index outside the list is no error: the call returns S_OK with a null pointer. A returned
// item carries a reference that the caller must release.
HRESULT SupportedFileTypes::get_FileType(SHORT item, ISupportedFileType** pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    if (item >= 0 && static_cast<std::size_t>(item) < items_.size()) {
        *pVal = items_[static_cast<std::size_t>(item)].get();
        (*pVal)->AddRef();
    }
    return S_OK;
}

HRESULT SupportedFileTypes::get_ItemCount(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<LONG>(items_.size());
    return S_OK;
}

HRESULT SupportedFileTypes::get_SectorSize(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = sharedSectorSize().load(std::memory_order_relaxed);
    return S_OK;
}

// The value belongs to the process and not to this object, so setting it through one catalogue
// changes what every other one reports.
HRESULT SupportedFileTypes::put_SectorSize(LONG newVal) {
    sharedSectorSize().store(newVal, std::memory_order_relaxed);
    return S_OK;
}

HRESULT SupportedFileTypes::get_EditMode(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = toVariantBool(editMode_);
    return S_OK;
}

// The mode takes effect when a record is read; items already in the list are not filtered again.
HRESULT SupportedFileTypes::put_EditMode(VARIANT_BOOL newVal) {
    editMode_ = isTrue(newVal);
    return S_OK;
}

// A linear search that returns the first item with the wanted extension. Items without one share a
// single key, so at most one of them is kept by addItem.
std::optional<std::size_t> SupportedFileTypes::findItem(const std::optional<std::u16string>& ext) const {
    // An unset extension compares as the empty text.
    const std::u16string wanted = ext.value_or(std::u16string());
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (extensionOf(items_[i].get()).value_or(std::u16string()) == wanted) return i;
    return std::nullopt;
}

// An item with a known extension replaces the old one and moves to the end, which also changes its
// turn in the search. The reference is taken first, because erasing may drop the last other
// reference to the same object. The limit is checked only for a new extension, so a full list
// still accepts replacements.
HRESULT SupportedFileTypes::addItem(ISupportedFileType* objType) {
    ComPtr<ISupportedFileType> keep(objType);
    auto existing = findItem(extensionOf(objType));
    if (!existing && items_.size() >= kMaxTypes) return DISP_E_OVERFLOW;
    if (existing) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*existing));
    items_.push_back(std::move(keep));
    catalogueChanged();
    return S_OK;
}

HRESULT SupportedFileTypes::AddFileType(ISupportedFileType* objType) {
    if (!objType) return S_OK;
    return guarded([&]() -> HRESULT { return addItem(objType); });
}

HRESULT SupportedFileTypes::RemoveFileType(ISupportedFileType* objType) {
    if (!objType) return S_OK;
    return guarded([&]() -> HRESULT {
        if (auto existing = findItem(extensionOf(objType))) {
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*existing));
            catalogueChanged();
        }
        return S_OK;
    });
}

// Builds the search table from the current list. It is marked invalid first, so if an allocation
// throws halfway, the next search starts the build again and does not use a partial table.
void SupportedFileTypes::rebuildTable() {
    tableValid_ = false;
    candidates_.clear();
    bucketItems_.clear();
    emptyStarts_.clear();
    tableUsable_ = true;
    anySignature_ = false;
    // The generation is noted before the items are walked, so a change reported during the walk
    // makes the table count as outdated.
    tableGeneration_ = catalogueGeneration().load(std::memory_order_relaxed);

    for (const auto& item : items_) {
        auto* type = dynamic_cast<SupportedFileType*>(item.get());
        if (!type) {
            tableUsable_ = false;
            break;
        }
        for (const auto& sig : type->signatures()) {
            anySignature_ = true;
            auto* own = dynamic_cast<FileSignature*>(sig.get());
            if (!own) {
                tableUsable_ = false;
                break;
            }
            // A candidate holds plain pointers and no references. They are good only while the
            // generation noted above is current, which is why FindMatchingStart compares it before
            // each use.
            candidates_.push_back(
                {own->start().data(), static_cast<std::uint32_t>(own->start().size()), own, item.get()});
        }
        if (!tableUsable_) break;
    }
    if (!tableUsable_) {
        candidates_.clear();
        // The table counts as valid although it is unusable; otherwise every search would repeat
        // this walk only to reach the same answer.
        tableValid_ = true;
        return;
    }

    // Which buckets a candidate belongs to: an empty start matches anywhere,
    // a don't-care first entry any byte, a negative first entry no byte.
    auto forEachBucket = [](const Candidate& c, auto&& fn) {
        if (c.length == 0 || c.entries[0] >= 256) {
            for (int b = 0; b < 256; ++b) fn(b);
        } else if (c.entries[0] >= 0) {
            fn(c.entries[0]);
        }
    };
    // A counting sort in three passes: count per bucket, turn the counts into start offsets, then
    // place the indices. For starts FF, don't-care, FF, bucket FF gets candidates 0, 1 and 2 and
    // each other bucket only candidate 1, 258 entries in all.
    std::array<std::uint32_t, 256> counts{};
    for (const auto& c : candidates_) forEachBucket(c, [&](int b) { ++counts[static_cast<std::size_t>(b)]; });
    bucketBegin_[0] = 0;
    // Bucket b covers bucketBegin_[b] up to but not including bucketBegin_[b + 1]; the extra last
    // element closes bucket 255 and holds the total.
    for (std::size_t b = 0; b < 256; ++b) bucketBegin_[b + 1] = bucketBegin_[b] + counts[b];
    bucketItems_.assign(bucketBegin_[256], 0);
    std::array<std::uint32_t, 256> fill{};
    for (std::size_t b = 0; b < 256; ++b) fill[b] = bucketBegin_[b];
    // Placing the candidates in ascending order keeps catalogue order within each bucket, so the
    // first hit is the one that asking every signature in turn would find.
    for (std::uint32_t j = 0; j < candidates_.size(); ++j) {
        forEachBucket(candidates_[j], [&](int b) { bucketItems_[fill[static_cast<std::size_t>(b)]++] = j; });
        if (candidates_[j].length == 0) emptyStarts_.push_back(j);
    }
    tableValid_ = true;
}

HRESULT SupportedFileTypes::FindMatchingStart(VARIANT* varSeq, LONG lngStartAt, IFileSignature** objSig,
                                              BSTR* strFileExt, VARIANT_BOOL* blnMatch) {
    if (!objSig || !strFileExt || !blnMatch) return E_POINTER;
    *blnMatch = VARIANT_FALSE;
    // Rebuilding is put off until a search needs it, so a series of additions costs one rebuild
    // and not one for each.
    if (!tableValid_ || tableGeneration_ != catalogueGeneration().load(std::memory_order_relaxed)) {
        HRESULT hr = guarded([&]() -> HRESULT {
            rebuildTable();
            return S_OK;
        });
        if (FAILED(hr)) return hr;
    }

    const Candidate* hit = nullptr;
    if (tableUsable_) {
        if (!anySignature_) return S_OK;  // no signature is asked, so no argument check either
        auto data = byteArrayOf(varSeq);
        if (!data) return E_INVALIDARG;
        const std::size_t n = data->size();
        // A position outside the buffer is "no match" and not an error. The position just past the
        // last byte is still allowed.
        if (lngStartAt < 0 || static_cast<std::size_t>(lngStartAt) > n) return S_OK;
        const std::size_t start = static_cast<std::size_t>(lngStartAt);
        // At the end of the data there is no byte to choose a bucket by, and only a signature with
        // an empty start can match. The front of the list is the earliest in catalogue order.
        if (start == n) {
            if (!emptyStarts_.empty()) hit = &candidates_[emptyStarts_.front()];
        } else {
            const std::uint8_t* p = data->data() + start;
            const std::size_t available = n - start;
            const std::uint8_t b = *p;
            // For the start 50, don't-care, 03 and the data 50 4B 03, bucket 0x50 is walked, and
            // the remaining two entries are compared with 4B 03.
            for (std::uint32_t k = bucketBegin_[b], end = bucketBegin_[b + 1u]; k < end; ++k) {
                const Candidate& c = candidates_[bucketItems_[k]];
                // The bucket has settled the first entry already.
                if (c.length == 0 ||
                    (c.length <= available && runMatches(c.entries + 1, c.length - 1, p + 1, available - 1))) {
                    hit = &c;
                    break;
                }
            }
        }
        if (!hit) return S_OK;
        return guarded([&]() -> HRESULT {
            // The cast needs no check, because the table is usable only when each item is a
            // SupportedFileType.
            const auto* type = static_cast<SupportedFileType*>(hit->item);
            // The new string is made before any output changes, since newBstr can throw and the
            // caller's values must then still be intact.
            BSTR ext = type->extension() ? newBstr(*type->extension()) : nullptr;
            // strFileExt is read as well as written: the old string is freed, so the caller must
            // pass null or a BSTR it owns.
            SysFreeString(*strFileExt);
            *strFileExt = ext;
            IFileSignature* sig = hit->signature;
            // The new reference is taken before the old one is released, as both may belong to the
            // same signature.
            sig->AddRef();
            if (*objSig) (*objSig)->Release();
            *objSig = sig;
            *blnMatch = VARIANT_TRUE;
            return S_OK;
        });
    }

    // Items or signatures that are not ours: ask each through its interface.
    for (const auto& item : items_) {
        // The result goes to a local first, so blnMatch becomes true only once the extension has
        // been fetched as well.
        VARIANT_BOOL match = VARIANT_FALSE;
        HRESULT hr = item->MatchesAtStart(varSeq, lngStartAt, objSig, &match);
        if (FAILED(hr)) return hr;
        if (isTrue(match)) {
            BSTR ext = nullptr;
            hr = item->get_FileExtension(&ext);
            if (FAILED(hr)) return hr;
            SysFreeString(*strFileExt);
            *strFileExt = ext;
            *blnMatch = VARIANT_TRUE;
            return S_OK;
        }
    }
    return S_OK;
}

// The record is a 16-bit item count followed by the items' own records, without lengths or
// separators. One failing item therefore fails the whole call.
HRESULT SupportedFileTypes::Serialise(VARIANT* varData) {
    if (!varData) return E_POINTER;
    VariantInit(varData);
    return guarded([&]() -> HRESULT {
        std::vector<std::uint8_t> out;
        appendI16(out, static_cast<std::int16_t>(items_.size()));
        for (const auto& item : items_) {
            if (auto* own = dynamic_cast<SupportedFileType*>(item.get())) {
                own->appendRecord(out);
            } else {
                Variant v;
                HRESULT hr = item->Serialise(v.put());
                if (FAILED(hr)) return hr;
                auto rec = bytesOf(v.get());
                out.insert(out.end(), rec.begin(), rec.end());
            }
        }
        return makeByteArray(out, varData);
    });
}

// Merges a record into the current list: items with new extensions are added and known ones
// replaced. Malformed data empties the whole list, including what it held before the call. pos
// moves only on success.
bool SupportedFileTypes::readRecord(Bytes data, std::int64_t& pos, HRESULT& hr) {
    hr = S_OK;
    const LittleEndianReader r(data);
    const std::int64_t n = static_cast<std::int64_t>(data.size());
    auto fail = [&] {
        clear();
        return false;
    };
    std::int64_t i = pos;
    if (i < 0 || i + 2 > n) return fail();
    // The count is signed, so a value with the top bit set is negative and the loop below does not
    // run.
    const std::int16_t count = static_cast<std::int16_t>(r.u16At(static_cast<std::size_t>(i)));
    i += 2;
    for (std::int16_t k = 0; k < count; ++k) {
        ComPtr<SupportedFileType> type;
        try {
            type = SupportedFileType::create();
        } catch (const std::bad_alloc&) {
            hr = E_FAIL;  // the items read so far stay
            return false;
        }
        if (i >= n) return fail();
        if (!type->readRecord(data, i)) return fail();
        // The item had to be parsed even if it is dropped here, because records carry no length to
        // skip by. Outside edit mode types that do not allow searching are left out, so saving
        // such a catalogue writes it without them.
        if (editMode_ || type->allowSearch()) {
            if (FAILED(addItem(type.get()))) return fail();
        }
    }
    pos = i;
    return true;
}

// Malformed data gives S_OK with blnCompleted false, while running out of memory for an item gives
// E_FAIL. lngStart changes only on success.
HRESULT SupportedFileTypes::Deserialise(VARIANT* varData, LONG* lngStart, VARIANT_BOOL* blnCompleted) {
    auto data = byteArrayOf(varData);
    if (!data) return E_INVALIDARG;
    if (!lngStart || !blnCompleted) return E_POINTER;
    return guarded([&]() -> HRESULT {
        *blnCompleted = VARIANT_FALSE;
        std::int64_t pos = *lngStart;
        HRESULT hr = S_OK;
        if (readRecord(*data, pos, hr)) {
            *lngStart = static_cast<LONG>(pos);
            *blnCompleted = VARIANT_TRUE;
        }
        return hr;
    });
}

// An unreadable file and a malformed one both end in S_OK with blnSuccess false. Bytes after the
// catalogue record are ignored.
HRESULT SupportedFileTypes::LoadFromFile(BSTR strFileName, VARIANT_BOOL* blnSuccess) {
    if (!blnSuccess) return E_POINTER;
    *blnSuccess = VARIANT_FALSE;
    return guarded([&]() -> HRESULT {
        std::vector<std::uint8_t> bytes;
        if (!readWholeFile(utf8FromBstr(strFileName), bytes)) return S_OK;
        std::int64_t pos = 0;
        HRESULT hr = S_OK;
        if (readRecord(bytes, pos, hr)) {
            *blnSuccess = VARIANT_TRUE;
            // The name is kept only after a successful load, so a failed one does not redirect a
            // later SaveToFile without a name.
            rememberedFile_ = std::u16string(viewOf(strFileName));
        }
        return S_OK;
    });
}

HRESULT SupportedFileTypes::SaveToFile(BSTR strFileName, VARIANT_BOOL* blnSuccess) {
    if (!blnSuccess) return E_POINTER;
    *blnSuccess = VARIANT_FALSE;
    return guarded([&]() -> HRESULT {
        std::u16string name(viewOf(strFileName));
        // An empty name means the file last loaded successfully; if there is none, nothing is
        // written. Saving under a new name does not change the remembered one.
        if (name.empty()) {
            if (!rememberedFile_) return S_OK;
            name = *rememberedFile_;
        }
        Variant v;
        // A failure to build the record is reported through blnSuccess like a failed write, and
        // the file has not been touched at that point.
        if (FAILED(Serialise(v.put()))) return S_OK;
        auto bytes = byteArrayOf(v.get());
        if (!bytes) return S_OK;
        std::vector<std::uint8_t> out(bytes->begin(), bytes->end());
        *blnSuccess = toVariantBool(writeWholeFile(utf8FromUtf16(name), out));
        return S_OK;
    });
}

}  // namespace sigcat
