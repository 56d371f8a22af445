// FileContent: a run of pattern entries expected at a fixed offset in a file.

#include "Classes.h"

#include <sigcat/LittleEndianReader.h>

#include <cstdio>

namespace sigcat {

HRESULT FileContent::get_MinSize(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = kMinSize;
    return S_OK;
}

HRESULT FileContent::get_Offset(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = offset_;
    return S_OK;
}

HRESULT FileContent::put_Offset(LONG newVal) {
    offset_ = newVal;
    return S_OK;
}

HRESULT FileContent::get_ContentExists(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = toVariantBool(!entries_.empty());
    return S_OK;
}

HRESULT FileContent::AddContent(IByteValue* objNewValue) {
    return guarded([&]() -> HRESULT {
        // A null entry is ignored and still reports success.
        if (!objNewValue) return S_OK;
        // The count is an unsigned byte in the file: a 256th entry is refused.
        if (entries_.size() >= kMaxEntries) return DISP_E_OVERFLOW;
        auto e = entryOf(objNewValue);
        if (!e) return E_INVALIDARG;
        entries_.push_back(*e);
        return S_OK;
    });
}

// Writes the offset (4 bytes), the entry count (1 byte), then 2 bytes per entry, so three entries
// take 4 + 1 + 6 = 11 bytes. readRecord must consume the same layout.
void FileContent::appendRecord(std::vector<std::uint8_t>& out) const {
    appendI32(out, offset_);
    appendU8(out, static_cast<std::uint8_t>(entries_.size()));
    for (Entry e : entries_) appendI16(out, e);
}

HRESULT FileContent::Serialise(VARIANT* byteArray) {
    if (!byteArray) return E_POINTER;
    VariantInit(byteArray);
    return guarded([&]() -> HRESULT {
        std::vector<std::uint8_t> out;
        // Without entries the result is an empty array rather than a bare offset and a zero count.
        if (!entries_.empty()) appendRecord(out);
        return makeByteArray(out, byteArray);
    });
}

// Parses one record at pos. The old offset and entries are dropped first, and a failure part way
// leaves what was read so far in the object; FileSignature::readRecord discards the object in that
// case.
bool FileContent::readRecord(Bytes data, std::int64_t& pos) {
    offset_ = 0;
    entries_.clear();
    const LittleEndianReader r(data);
    const std::int64_t n = static_cast<std::int64_t>(data.size());
    if (n < kMinSize) return false;
    std::int64_t i = pos;
    if (i < 0 || i + 4 > n) return false;
    // The unsigned 32-bit value is reinterpreted as a LONG, so a negative offset survives the
    // round trip.
    offset_ = static_cast<LONG>(r.u32At(static_cast<std::size_t>(i)));
    i += 4;
    if (i >= n) return false;
    const unsigned k = r.u8At(static_cast<std::size_t>(i));
    i += 1;
    for (unsigned j = 0; j < k; ++j) {
        if (i + 2 > n) return false;
        // Entries pass through normalisedEntry here, whereas FileSignature::readRecord stores its
        // own start and end entries as read.
        entries_.push_back(normalisedEntry(r.u16At(static_cast<std::size_t>(i))));
        i += 2;
    }
    // The caller's position moves only on success: a record with three entries at 10 leaves pos at
    // 21.
    pos = i;
    return true;
}

HRESULT FileContent::Deserialise(VARIANT bytData, LONG* lngStart, VARIANT_BOOL* pVal) {
    // The array is checked before the pointers, so a bad array gives E_INVALIDARG even when a
    // pointer is null.
    auto data = byteArrayOf(&bytData);
    if (!data) return E_INVALIDARG;
    if (!lngStart || !pVal) return E_POINTER;
    return guarded([&]() -> HRESULT {
        *pVal = VARIANT_FALSE;
        // The position is held in 64 bits so that the bounds sums in readRecord cannot overflow
        // near the top of a LONG.
        std::int64_t pos = *lngStart;
        if (readRecord(*data, pos)) {
            *lngStart = static_cast<LONG>(pos);
            *pVal = VARIANT_TRUE;
        }
        return S_OK;
    });
}

std::u16string FileContent::text() const {
    char head[16];
    std::snprintf(head, sizeof head, "%08X:", static_cast<unsigned>(static_cast<std::uint32_t>(offset_)));
    // Copies eight hex digits and the colon but not the terminating zero: offset 255 starts the
    // text with "000000FF:".
    std::u16string out(head, head + 9);
    out += entriesText(entries_);
    return out;
}

HRESULT FileContent::ToString(BSTR* sVal) {
    if (!sVal) return E_POINTER;
    *sVal = nullptr;
    return guarded([&]() -> HRESULT {
        *sVal = newBstr(text());
        return S_OK;
    });
}

HRESULT FileContent::get_Content(VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    // No entries leaves the VARIANT empty instead of returning a zero-length array.
    if (entries_.empty()) return S_OK;
    return makeByteValueArray(entries_.data(), entries_.size(), pVal);
}

// Gives the raw entry values, one INT each. FileSignature::MatchesContent reads contents of
// another implementation in this form.
HRESULT FileContent::get_ContentAsInts(VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    if (entries_.empty()) return S_OK;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_INT, 0, static_cast<ULONG>(entries_.size()));
    if (!psa) return E_OUTOFMEMORY;
    auto* ints = static_cast<INT*>(psa->pvData);
    for (std::size_t i = 0; i < entries_.size(); ++i) ints[i] = entries_[i];
    pVal->vt = VT_ARRAY | VT_INT;
    pVal->parray = psa;
    return S_OK;
}

// The text holds offset and entries, and FileSignature uses it to decide whether two contents are
// the same. FileContent objects are read directly, without a BSTR; a null pointer or a failing
// ToString gives an empty text.
std::u16string contentText(IFileContent* fc) {
    if (!fc) return {};
    if (auto* own = dynamic_cast<FileContent*>(fc)) return own->text();
    BStr s;
    if (FAILED(fc->ToString(s.put()))) return {};
    return s.str();
}

}  // namespace sigcat
