// FileSignature: one way of recognising a file format (its start sequence and
// contents) and of finding where such a file ends (end sequences with the
// sector tail check, or a fixed length).

#include "Classes.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <cstring>

namespace sigcat {

namespace {

// The object array argument: VT_ARRAY|VT_DISPATCH by value, one dimension.
std::optional<std::span<IDispatch*>> objectArrayOf(const VARIANT& v) {
    if (v.vt != (VT_ARRAY | VT_DISPATCH) || !v.parray) return std::nullopt;
    SAFEARRAY* psa = v.parray;
    // One dimension and pointer-sized elements are required because the data is then viewed as a
    // flat run of IDispatch pointers.
    if (psa->cDims != 1 || psa->cbElements != sizeof(IDispatch*)) return std::nullopt;
    const ULONG n = psa->rgsabound[0].cElements;
    // An empty array is valid input and is accepted before pvData is looked at.
    if (n == 0) return std::span<IDispatch*>();
    if (!psa->pvData) return std::nullopt;
    return std::span<IDispatch*>(static_cast<IDispatch**>(psa->pvData), n);
}

// The result is null for a null pointer or an object without IByteValue, so callers must test it.
ComPtr<IByteValue> byteValueOf(IDispatch* d) {
    ComPtr<IByteValue> bv;
    if (d) d->QueryInterface(IID_IByteValue, bv.putVoid());
    return bv;
}

// Entries from an object array: each element's Serialise result. Null
// elements are skipped when skipNull, refused otherwise; an element that is
// not a ByteValue is refused; more than 255 entries are refused.
HRESULT entriesFromArray(const VARIANT& v, bool skipNull, Entries& out) {
    auto items = objectArrayOf(v);
    if (!items) return E_INVALIDARG;
    // Entries are collected in a local list, so out keeps its old value when a later element is
    // refused.
    Entries result;
    for (IDispatch* d : *items) {
        if (!d) {
            if (skipNull) continue;
            return E_INVALIDARG;
        }
        auto bv = byteValueOf(d);
        if (!bv) return E_INVALIDARG;
        auto e = entryOf(bv.get());
        if (!e) return E_INVALIDARG;
        // The limit counts kept entries only; skipped nulls do not use it up.
        if (result.size() >= kMaxEntries) return DISP_E_OVERFLOW;
        result.push_back(*e);
    }
    out = std::move(result);
    return S_OK;
}

// The text an end sequence given as an object array is compared by: per
// element "xx" when DontCare is true, else Value as two hex digits. Every
// element must be a ByteValue.
HRESULT endTextFromArray(const VARIANT& v, std::u16string& out) {
    auto items = objectArrayOf(v);
    if (!items) return E_INVALIDARG;
    std::u16string text;
    for (IDispatch* d : *items) {
        // A null element yields a null bv and is refused here too, with no option to skip it.
        auto bv = byteValueOf(d);
        if (!bv) return E_INVALIDARG;
        VARIANT_BOOL dc = VARIANT_FALSE;
        BYTE value = 0;
        if (FAILED(bv->get_DontCare(&dc)) || FAILED(bv->get_Value(&value))) return E_INVALIDARG;
        appendEntryText(text, isTrue(dc) ? kDontCare : static_cast<Entry>(value));
    }
    out = std::move(text);
    return S_OK;
}

}  // namespace

// The sector size is process-wide, so creating a signature also changes it for those that already
// exist. A different SectorSize has to be set after the signatures are created to have effect in
// matchesEnd.
FileSignature::FileSignature() { sharedSectorSize().store(512, std::memory_order_relaxed); }

FileSignature::~FileSignature() = default;

void FileSignature::reset() {
    // Only the start sequence matters to a catalogue's dispatch table, so emptying contents or end
    // sequences alone signals nothing. The test has to come before start_ is cleared.
    if (!start_.empty()) catalogueChanged();
    start_.clear();
    contents_.clear();
    ends_.clear();
    fixedLength_ = false;
    fileSize_ = 0;
}

// Contents are compared by text, so two separate objects with the same offset and entries count as
// the same content.
std::optional<std::size_t> FileSignature::findContent(const std::u16string& text) const {
    for (std::size_t i = 0; i < contents_.size(); ++i)
        if (contentText(contents_[i].get()) == text) return i;
    return std::nullopt;
}

std::optional<std::size_t> FileSignature::findEnd(const std::u16string& text) const {
    for (std::size_t i = 0; i < ends_.size(); ++i)
        if (entriesText(ends_[i]) == text) return i;
    return std::nullopt;
}

HRESULT FileSignature::AddContent(IFileContent* objFC) {
    return guarded([&]() -> HRESULT {
        if (!objFC) return S_OK;
        // Takes a reference before the erase below, which may release the list's reference to this
        // very object.
        ComPtr<IFileContent> keep(objFC);
        auto existing = findContent(contentText(objFC));
        // Replacing an equal content is allowed in a full list because the number of items does
        // not grow.
        if (!existing && contents_.size() >= kMaxItems) return DISP_E_OVERFLOW;
        // The old item is erased and the new one appended, so adding an equal content again moves
        // it to the end, which is also its place in the serialised record.
        if (existing) contents_.erase(contents_.begin() + static_cast<std::ptrdiff_t>(*existing));
        contents_.push_back(std::move(keep));
        return S_OK;
    });
}

HRESULT FileSignature::RemoveContent(IFileContent* objFC) {
    return guarded([&]() -> HRESULT {
        if (!objFC) return S_OK;
        // The object passed in need not be the stored one; equal text is enough. Finding nothing
        // is still a success.
        if (auto existing = findContent(contentText(objFC)))
            contents_.erase(contents_.begin() + static_cast<std::ptrdiff_t>(*existing));
        return S_OK;
    });
}

HRESULT FileSignature::get_EndSequenceCount(BYTE* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<BYTE>(ends_.size());
    return S_OK;
}

HRESULT FileSignature::get_FixedLength(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = toVariantBool(fixedLength_);
    return S_OK;
}

HRESULT FileSignature::put_FixedLength(VARIANT_BOOL newVal) {
    fixedLength_ = isTrue(newVal);
    return S_OK;
}

HRESULT FileSignature::get_FileSize(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = fileSize_;
    return S_OK;
}

HRESULT FileSignature::put_FileSize(LONG newVal) {
    fileSize_ = newVal;
    return S_OK;
}

HRESULT FileSignature::get_StartSequence(VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    return makeByteValueArray(start_.data(), start_.size(), pVal);
}

HRESULT FileSignature::put_StartSequence(VARIANT newVal) {
    return guarded([&]() -> HRESULT {
        Entries entries;
        // Null elements are dropped, so the stored sequence can be shorter than the array.
        HRESULT hr = entriesFromArray(newVal, /*skipNull=*/true, entries);
        if (FAILED(hr)) return hr;
        // The old sequence is replaced only once the whole array has been accepted. The change is
        // signalled after it is made, so that catalogues rebuild their tables.
        start_ = std::move(entries);
        catalogueChanged();
        return S_OK;
    });
}

HRESULT FileSignature::get_Content(VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    if (contents_.empty()) return S_OK;
    return guarded([&]() -> HRESULT {
        // These pointers are borrowed; contents_ holds the references while the array is built.
        std::vector<IFileContent*> raw;
        for (auto& c : contents_) raw.push_back(c.get());
        return makeObjectArray(raw, IID_IFileContent, pVal);
    });
}

HRESULT FileSignature::get_EndSequence(BYTE item, VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    // Items count from 1. Item 0 or one past the last is no error and leaves the VARIANT empty.
    if (item < 1 || item > ends_.size()) return S_OK;
    const Entries& seq = ends_[item - 1];
    if (seq.empty()) return S_OK;
    return makeByteValueArray(seq.data(), seq.size(), pVal);
}

HRESULT FileSignature::AddEndSequence(VARIANT objSeq) {
    return guarded([&]() -> HRESULT {
        Entries entries;
        // The array is read twice: here for the entries to store, and below for the text used to
        // look for an equal sequence. Unlike in put_StartSequence, a null element fails the call.
        HRESULT hr = entriesFromArray(objSeq, /*skipNull=*/false, entries);
        if (FAILED(hr)) return hr;
        std::u16string text;
        hr = endTextFromArray(objSeq, text);
        if (FAILED(hr)) return hr;
        auto existing = findEnd(text);
        if (!existing && ends_.size() >= kMaxItems) return DISP_E_OVERFLOW;
        // As in AddContent, an equal sequence is replaced and moves to the end. This matters
        // because matchesEnd tries the sequences in list order.
        if (existing) ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(*existing));
        ends_.push_back(std::move(entries));
        return S_OK;
    });
}

HRESULT FileSignature::RemoveEndSequence(VARIANT objSeq) {
    return guarded([&]() -> HRESULT {
        std::u16string text;
        HRESULT hr = endTextFromArray(objSeq, text);
        if (FAILED(hr)) return hr;
        // An unknown sequence is not an error; the list stays as it is.
        if (auto existing = findEnd(text)) ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(*existing));
        return S_OK;
    });
}

HRESULT FileSignature::MatchesStart(VARIANT* bytSeq, LONG lngStartAt, VARIANT_BOOL* blnMatch) {
    if (!blnMatch) return E_POINTER;
    *blnMatch = VARIANT_FALSE;
    // The result is already VARIANT_FALSE here, so a bad array also reports no match.
    // MatchesContent checks its array first and leaves the result untouched in that case.
    auto data = byteArrayOf(bytSeq);
    if (!data) return E_INVALIDARG;
    *blnMatch = toVariantBool(matchesStartAt(*data, lngStartAt));
    return S_OK;
}

HRESULT FileSignature::MatchesContent(VARIANT* bytSeq, LONG lngLowLim, LONG lngOffset, VARIANT_BOOL* blnMatch) {
    auto data = byteArrayOf(bytSeq);
    if (!data) return E_INVALIDARG;
    if (!blnMatch) return E_POINTER;
    *blnMatch = VARIANT_FALSE;
    return guarded([&]() -> HRESULT {
        const std::int64_t n = static_cast<std::int64_t>(data->size());
        // One matching content is enough. A content that is empty, cannot be read or lies outside
        // the buffer is passed over without failing the call.
        for (const auto& c : contents_) {
            if (!c) continue;
            LONG offset = 0;
            const Entry* entries = nullptr;
            std::size_t k = 0;
            // Declared outside the branch that fills it because entries points into it until
            // runMatches has finished.
            Entries foreign;
            // FileContent objects lend their entries without a copy; other implementations go
            // through the interface and are copied into foreign.
            if (auto* own = dynamic_cast<FileContent*>(c.get())) {
                offset = own->offset();
                entries = own->entries().data();
                k = own->entries().size();
            } else {
                VARIANT_BOOL exists = VARIANT_FALSE;
                if (FAILED(c->get_ContentExists(&exists)) || !isTrue(exists)) continue;
                if (FAILED(c->get_Offset(&offset))) continue;
                Variant ints;
                if (FAILED(c->get_ContentAsInts(ints.put())) || ints.vt() != (VT_ARRAY | VT_INT) || !ints.get()->parray)
                    continue;
                SAFEARRAY* psa = ints.get()->parray;
                // The element size is checked before the data is read as INTs.
                if (psa->cDims != 1 || psa->cbElements != sizeof(INT)) continue;
                const auto* v = static_cast<const INT*>(psa->pvData);
                for (ULONG i = 0; v && i < psa->rgsabound[0].cElements; ++i) foreign.push_back(static_cast<Entry>(v[i]));
                entries = foreign.data();
                k = foreign.size();
            }
            if (k == 0) continue;
            // Buffer index lngLowLim holds file offset lngOffset.
            const std::int64_t p = std::int64_t(offset) - lngOffset + lngLowLim;
            // With lngLowLim 0 and lngOffset 1000, a content at file offset 1010 is tested at
            // index 10. One at 990 gives -10: it lies before the buffered part of the file and is
            // skipped.
            if (p < lngLowLim || p < 0 || p > n - 1) continue;
            if (runMatches(entries, k, data->data() + p, static_cast<std::size_t>(n - p))) {
                *blnMatch = VARIANT_TRUE;
                break;
            }
        }
        return S_OK;
    });
}

// Decides whether an end sequence whose last byte is at index e can be the real end: the rest of
// its sector must be zero as far as the buffer shows it. With 512-byte sectors, startAt and offset
// 0 and e = 599, the length is 600 and bytes 600 to 1023 are checked.
bool FileSignature::tailIsClear(Bytes data, LONG startAt, LONG offset, std::int64_t e, LONG sectorSize) const {
    // The length the file would have if it ended at e, as an unsigned 32-bit value.
    const std::uint32_t c = static_cast<std::uint32_t>(std::int64_t(offset) - startAt + e + 1);
    // sectorSize must be positive, since it is the divisor below; matchesEnd scans only when it
    // is.
    const std::uint64_t s = static_cast<std::uint64_t>(sectorSize);
    // A length that fills its last sector exactly, such as 512 or 1024 with 512-byte sectors,
    // leaves no tail to check.
    if (c % s == 0) return true;
    // The last byte of the sector (counted from the file's start) that holds e.
    const std::int64_t n = static_cast<std::int64_t>(data.size());
    const std::int64_t sectorEnd =
        static_cast<std::int64_t>((c / s + 1) * s) - std::int64_t(offset) + startAt - 1;
    // The check stops at the buffer's end: if the buffer has 800 bytes, the example above looks at
    // 600 to 799 only. When e is the last byte of the buffer, the loop does not run and the tail
    // counts as clear.
    const std::int64_t m = std::min(n - 1, sectorEnd);
    for (std::int64_t i = e + 1; i <= m; ++i)
        if (data[static_cast<std::size_t>(i)] != 0) return false;
    return true;
}

// Tries the end sequences in list order, each from startAt upwards, and accepts the first hit with
// a clear tail. endPoint is set at each hit before its tail is checked, so it may have changed
// even when the result is false.
bool FileSignature::matchesEnd(Bytes data, LONG startAt, LONG offset, LONG& endPoint) const {
    // Read once, so that one scan uses the same sector size throughout even if the shared value
    // changes meanwhile.
    const LONG sectorSize = sharedSectorSize().load(std::memory_order_relaxed);
    const std::int64_t n = static_cast<std::int64_t>(data.size());
    const std::uint8_t* base = data.data();
    if (sectorSize > 0 && startAt >= 0 && startAt <= n) {
        for (const Entries& seq : ends_) {
            const std::int64_t L = static_cast<std::int64_t>(seq.size());
            if (L == 0) continue;  // an empty end sequence is never found
            // The window: at most one sector from startAt, stopping L bytes before the buffer's end.
            const std::int64_t w = std::min<std::int64_t>(sectorSize, n - L - startAt);
            if (w <= 0) continue;
            const Entry first = seq[0];
            if (first < 0) continue;  // matches no byte
            // An entry of 256 or more accepts any byte, so memchr cannot look for it and each
            // position is tried in turn.
            const bool anyFirst = first >= 256;
            const auto b = static_cast<std::uint8_t>(first & 0xFF);
            // With startAt 0, 512-byte sectors and L = 2, a 2000-byte buffer gives w = 512 and
            // last = 511; a 100-byte buffer gives w = 98 and last = 97.
            const std::int64_t last = startAt + w - 1;
            std::int64_t p = startAt;
            // A sequence of plain bytes is found by its last byte: the same
            // candidates in the same order, without stopping at every byte that
            // only starts it (JPEG data holds many FF bytes, few D9 after one).
            bool allPlain = L >= 2;
            for (std::int64_t i = 0; allPlain && i < L; ++i)
                allPlain = seq[static_cast<std::size_t>(i)] >= 0 && seq[static_cast<std::size_t>(i)] <= 255;
            if (allPlain) {
                const auto tailByte = static_cast<std::uint8_t>(seq[static_cast<std::size_t>(L - 1)]);
                std::int64_t q = p + L - 1;   // where the last byte of a candidate at p stands
                while (q <= last) {
                    const void* hit = std::memchr(base + q, tailByte, static_cast<std::size_t>(last - q + 1));
                    if (!hit) break;
                    q = static_cast<const std::uint8_t*>(hit) - base;
                    // q begins at startAt + L - 1, so start cannot fall before startAt.
                    const std::int64_t start = q - (L - 1);
                    bool same = true;
                    // The last byte already matched through memchr, so only the L - 1 bytes before
                    // it are compared.
                    for (std::int64_t i = 0; same && i < L - 1; ++i)
                        same = base[start + i] == static_cast<std::uint8_t>(seq[static_cast<std::size_t>(i)]);
                    if (same) {
                        endPoint = static_cast<LONG>(q);
                        // A hit followed by nonzero bytes in its sector is taken as part of the
                        // data. The search then goes on one byte further, so overlapping
                        // candidates are seen as well.
                        if (tailIsClear(data, startAt, offset, q, sectorSize)) return true;
                    }
                    ++q;
                }
                // The scan below would only repeat this one; it serves one-byte sequences and
                // those with an entry outside 0 to 255.
                continue;
            }
            while (p <= last) {
                if (!anyFirst) {
                    const void* hit = std::memchr(base + p, b, static_cast<std::size_t>(last - p + 1));
                    if (!hit) break;
                    p = static_cast<const std::uint8_t*>(hit) - base;
                }
                const std::int64_t r = last - p;  // window bytes after p
                if (r == 0) break;
                // The first entry has matched at p, so the remaining L - 1 entries are compared
                // from p + 1, within the window only.
                if (runMatches(seq.data() + 1, static_cast<std::size_t>(L - 1), base + p + 1,
                               static_cast<std::size_t>(r))) {
                    endPoint = static_cast<LONG>(p + L - 1);
                    if (tailIsClear(data, startAt, offset, p + L - 1, sectorSize)) return true;
                }
                ++p;
            }
        }
    }
    // Reached only when no end sequence was accepted; endPoint is not set here. With startAt 0, a
    // 4096-byte buffer at offset 8192 reaches 12288, so a FileSize of 10000 matches and 20000 does
    // not.
    if (fixedLength_) {
        // The buffer reaches at least FileSize bytes into the file.
        return fileSize_ >= 0 && n - startAt + std::int64_t(offset) >= fileSize_;
    }
    return false;
}

HRESULT FileSignature::MatchesEnd(VARIANT* bytSeq, LONG lngStartAt, LONG lngOffset, LONG* lngEndPoint,
                                  VARIANT_BOOL* blnMatch) {
    // The array is checked before the result pointers, as in MatchesContent.
    auto data = byteArrayOf(bytSeq);
    if (!data) return E_INVALIDARG;
    if (!lngEndPoint || !blnMatch) return E_POINTER;
    *blnMatch = VARIANT_FALSE;
    *blnMatch = toVariantBool(matchesEnd(*data, lngStartAt, lngOffset, *lngEndPoint));
    return S_OK;
}

// Writes the fixed-length flag, the file size, the start sequence, the contents and the end
// sequences, each list preceded by a one-byte count. An empty signature takes 1 + 4 + 1 + 1 + 1 =
// 8 bytes. readRecord must follow the same order.
void FileSignature::appendRecord(std::vector<std::uint8_t>& out) const {
    appendU8(out, fixedLength_ ? 1 : 0);
    appendI32(out, fileSize_);
    appendU8(out, static_cast<std::uint8_t>(start_.size()));
    for (Entry e : start_) appendI16(out, e);
    // Only contents whose record reaches the minimum size (those with entries).
    std::vector<std::vector<std::uint8_t>> records;
    // The records are gathered first because their count is written ahead of them, and it must
    // leave out the contents skipped here.
    for (const auto& c : contents_) {
        if (!c) continue;
        std::vector<std::uint8_t> rec;
        if (auto* own = dynamic_cast<FileContent*>(c.get())) {
            // appendRecord on a FileContent writes offset and count even without entries, so empty
            // ones have to be left out here.
            if (own->entries().empty()) continue;
            own->appendRecord(rec);
        } else {
            Variant v;
            if (FAILED(c->Serialise(v.put()))) continue;
            rec = bytesOf(v.get());
        }
        if (rec.size() < static_cast<std::size_t>(FileContent::kMinSize)) continue;
        records.push_back(std::move(rec));
    }
    appendU8(out, static_cast<std::uint8_t>(records.size()));
    for (const auto& rec : records) out.insert(out.end(), rec.begin(), rec.end());
    appendU8(out, static_cast<std::uint8_t>(ends_.size()));
    for (const Entries& seq : ends_) {
        appendU8(out, static_cast<std::uint8_t>(seq.size()));
        for (Entry e : seq) appendI16(out, e);
    }
}

HRESULT FileSignature::Serialise(VARIANT* bytReturn) {
    if (!bytReturn) return E_POINTER;
    VariantInit(bytReturn);
    return guarded([&]() -> HRESULT {
        std::vector<std::uint8_t> out;
        appendRecord(out);
        return makeByteArray(out, bytReturn);
    });
}

// Reads the layout written by appendRecord. The signature ends up either completely loaded or
// empty, and pos moves only on success.
bool FileSignature::readRecord(Bytes data, std::int64_t& pos) {
    reset();
    const LittleEndianReader r(data);
    const std::int64_t n = static_cast<std::int64_t>(data.size());
    std::int64_t i = pos;
    // Drops whatever was read before the error. If a start sequence had been loaded, reset signals
    // the catalogues again.
    auto fail = [&] {
        reset();
        return false;
    };
    // A plain cast with no check of its own; the bounds tests before each read keep the index
    // inside the data.
    auto at = [](std::int64_t v) { return static_cast<std::size_t>(v); };
    if (i < 0 || i >= n) return fail();
    fixedLength_ = r.u8At(at(i)) != 0;
    i += 1;
    if (i + 4 > n) return fail();
    fileSize_ = static_cast<LONG>(r.u32At(at(i)));
    i += 4;
    if (i >= n) return fail();
    const unsigned s = r.u8At(at(i));
    i += 1;
    for (unsigned k = 0; k < s; ++k) {
        if (i + 2 > n) return fail();
        start_.push_back(static_cast<Entry>(r.u16At(at(i))));  // kept exactly as read
        i += 2;
    }
    // reset signals only when it drops a non-empty sequence, so the newly read one needs its own
    // signal, given after its last entry is in place.
    if (!start_.empty()) catalogueChanged();
    if (i >= n) return fail();
    const unsigned c = r.u8At(at(i));
    i += 1;
    for (unsigned k = 0; k < c; ++k) {
        if (i >= n) return fail();
        auto fc = FileContent::create();
        // Moves i past the content's record on success; one bad content fails the whole signature.
        if (!fc->readRecord(data, i)) return fail();
        // The list takes its own reference, since fc gives up its one at the end of each round.
        contents_.push_back(ComPtr<IFileContent>(fc.get()));
    }
    if (i >= n) return fail();
    const unsigned e = r.u8At(at(i));
    i += 1;
    for (unsigned k = 0; k < e; ++k) {
        if (i >= n) return fail();
        const unsigned len = r.u8At(at(i));
        i += 1;
        Entries seq;
        // A length of 0 stores an empty sequence. It keeps its place in the numbering of
        // get_EndSequence, and matchesEnd skips it.
        for (unsigned j = 0; j < len; ++j) {
            if (i + 2 > n) return fail();
            seq.push_back(static_cast<Entry>(r.u16At(at(i))));
            i += 2;
        }
        ends_.push_back(std::move(seq));
    }
    pos = i;
    return true;
}

HRESULT FileSignature::Deserialise(VARIANT* varData, LONG* lngStart, VARIANT_BOOL* blnCompleted) {
    return guarded([&]() -> HRESULT {
        // Comes before the argument checks, so a call with a bad array or a null pointer also
        // empties the signature.
        reset();
        auto data = byteArrayOf(varData);
        if (!data) return E_INVALIDARG;
        if (!lngStart || !blnCompleted) return E_POINTER;
        *blnCompleted = VARIANT_FALSE;
        // The position is widened as in FileContent::Deserialise. The caller's start moves past
        // the record only when it was read completely, so records stored one after another can be
        // read in turn.
        std::int64_t pos = *lngStart;
        if (readRecord(*data, pos)) {
            *lngStart = static_cast<LONG>(pos);
            *blnCompleted = VARIANT_TRUE;
        }
        return S_OK;
    });
}

HRESULT FileSignature::ToString(BSTR* strData) {
    if (!strData) return E_POINTER;
    *strData = nullptr;
    // Only the start sequence is turned into text; contents and end sequences are not part of it.
    return guarded([&]() -> HRESULT {
        *strData = newBstr(startText());
        return S_OK;
    });
}

HRESULT FileSignature::EndToString(SHORT item, BSTR* strData) {
    if (!strData) return E_POINTER;
    *strData = nullptr;
    return guarded([&]() -> HRESULT {
        std::u16string text;
        // Items count from 1, and a number out of range falls back to the first sequence: with two
        // sequences, items 0 and 5 both give the text of item 1. Without end sequences the text is
        // empty. get_EndSequence has no such fallback.
        if (item >= 1 && static_cast<std::size_t>(item) <= ends_.size()) text = entriesText(ends_[item - 1]);
        else if (!ends_.empty()) text = entriesText(ends_[0]);
        *strData = newBstr(text);
        return S_OK;
    });
}

}  // namespace sigcat
