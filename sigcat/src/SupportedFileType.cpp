// SupportedFileType: one recoverable file type with its signatures.

#include "Classes.h"

#include <sigcat/LittleEndianReader.h>

namespace sigcat {

namespace {

// Holds one file type's extension, description, type number, search flag and signatures, and
// converts them to and from a byte record. Text is UTF-16 in memory but one byte per character in
// a record, shifted down by kTextOffset on writing and up on reading, so only the low byte of a
// character is stored. Signatures are identified by their start text, so adding one with a known
// text replaces the old one. Changes to the signature list are reported through
// catalogueChanged(), because SupportedFileTypes keeps a search table built from it.
std::uint8_t textByte(char16_t c) { return static_cast<std::uint8_t>((c & 0xFF) - kTextOffset); }
char16_t textChar(std::uint8_t b) { return static_cast<char16_t>(b + kTextOffset); }

// An unset text becomes a null BSTR, which lets a caller tell it from a text that was set to
// empty.
BSTR copyOf(const std::optional<std::u16string>& s) { return s ? newBstr(*s) : nullptr; }

}  // namespace

SupportedFileType::~SupportedFileType() = default;

// readRecord also uses this to discard a half-read record. The change is reported before the list
// is cleared, because afterwards the test for a non-empty list would find nothing.
void SupportedFileType::reset() {
    if (!signatures_.empty()) catalogueChanged();
    extension_.reset();
    description_.reset();
    fileType_ = 4;
    allowSearch_ = false;
    signatures_.clear();
}

HRESULT SupportedFileType::get_FileExtension(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    return guarded([&]() -> HRESULT {
        *pVal = copyOf(extension_);
        return S_OK;
    });
}

// A null string leaves the extension as it was. Any other is cut or padded with spaces to exactly
// three characters, so "jpeg" becomes "jpe" and "gz" becomes "gz ". appendRecord indexes three
// characters without a length check and depends on this.
HRESULT SupportedFileType::put_FileExtension(BSTR newVal) {
    if (!newVal) return S_OK;
    return guarded([&]() -> HRESULT {
        std::u16string ext(viewOf(newVal).substr(0, 3));
        ext.resize(3, u' ');
        extension_ = std::move(ext);
        return S_OK;
    });
}

HRESULT SupportedFileType::get_Description(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    return guarded([&]() -> HRESULT {
        *pVal = copyOf(description_);
        return S_OK;
    });
}

HRESULT SupportedFileType::put_Description(BSTR newVal) {
    if (!newVal) return S_OK;
    return guarded([&]() -> HRESULT {
        description_ = std::u16string(viewOf(newVal));
        return S_OK;
    });
}

HRESULT SupportedFileType::get_FileType(SHORT* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = fileType_;
    return S_OK;
}

// Values outside 1 to 4 are stored as 4 and not refused, so 0, 5 and -1 all give 4. readRecord
// does not pass through here and can store 0 to 127.
HRESULT SupportedFileType::put_FileType(SHORT newVal) {
    fileType_ = (newVal >= 1 && newVal <= 4) ? newVal : 4;
    return S_OK;
}

HRESULT SupportedFileType::get_Signature(VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    // Without signatures the result stays an empty VARIANT, not an array of length zero.
    if (signatures_.empty()) return S_OK;
    return guarded([&]() -> HRESULT {
        std::vector<IFileSignature*> raw;
        for (auto& s : signatures_) raw.push_back(s.get());
        return makeObjectArray(raw, IID_IFileSignature, pVal);
    });
}

HRESULT SupportedFileType::get_HasSignature(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = toVariantBool(!signatures_.empty());
    return S_OK;
}

// Null and a failing ToString both give the empty text, so such a signature compares equal to one
// whose start text is empty.
std::u16string signatureText(IFileSignature* s) {
    if (!s) return {};
    if (auto* own = dynamic_cast<FileSignature*>(s)) return own->startText();
    BStr text;
    if (FAILED(s->ToString(text.put()))) return {};
    return text.str();
}

std::optional<std::size_t> SupportedFileType::findSignature(const std::u16string& text) const {
    for (std::size_t i = 0; i < signatures_.size(); ++i)
        if (signatureText(signatures_[i].get()) == text) return i;
    return std::nullopt;
}

// A signature with a known start text takes the place of the old one but moves to the end of the
// list. The order matters, since MatchesAtStart returns the first match.
HRESULT SupportedFileType::AddSignature(IFileSignature* objSig) {
    return guarded([&]() -> HRESULT {
        if (!objSig) return S_OK;
        // The reference is taken before the erase below, which may release the last other
        // reference when the same object is added again.
        ComPtr<IFileSignature> keep(objSig);
        auto existing = findSignature(signatureText(objSig));
        // The limit applies only to a new text: with 255 signatures held, one of them can still be
        // replaced. The record stores the count in a single byte, which could not hold 256.
        if (!existing && signatures_.size() >= kMaxItems) return DISP_E_OVERFLOW;
        if (existing) signatures_.erase(signatures_.begin() + static_cast<std::ptrdiff_t>(*existing));
        signatures_.push_back(std::move(keep));
        catalogueChanged();
        return S_OK;
    });
}

HRESULT SupportedFileType::RemoveSignature(IFileSignature* objSig) {
    return guarded([&]() -> HRESULT {
        if (!objSig) return S_OK;
        // Removal goes by start text and not by object identity, so a separate object with the
        // same text removes the stored one.
        if (auto existing = findSignature(signatureText(objSig))) {
            signatures_.erase(signatures_.begin() + static_cast<std::ptrdiff_t>(*existing));
            catalogueChanged();
        }
        return S_OK;
    });
}

HRESULT SupportedFileType::get_AllowSearch(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = toVariantBool(allowSearch_);
    return S_OK;
}

HRESULT SupportedFileType::put_AllowSearch(VARIANT_BOOL newVal) {
    allowSearch_ = isTrue(newVal);
    return S_OK;
}

HRESULT SupportedFileType::MatchesAtStart(VARIANT* bytSeq, LONG lngStartAt, IFileSignature** objSig,
                                          VARIANT_BOOL* blnMatch) {
    if (!objSig || !blnMatch) return E_POINTER;
    *blnMatch = VARIANT_FALSE;
    // An empty list answers "no match" before the buffer is looked at, so even an unusable buffer
    // is no error here. FindMatchingStart keeps the same behaviour.
    if (signatures_.empty()) return S_OK;
    auto data = byteArrayOf(bytSeq);
    for (const auto& sig : signatures_) {
        bool match = false;
        if (auto* own = dynamic_cast<FileSignature*>(sig.get())) {
            // The buffer is checked only when one of our own signatures is reached; other
            // implementations receive the raw VARIANT and judge it themselves.
            if (!data) return E_INVALIDARG;
            match = own->matchesStartAt(*data, lngStartAt);
        } else {
            VARIANT_BOOL m = VARIANT_FALSE;
            HRESULT hr = sig->MatchesStart(bytSeq, lngStartAt, &m);
            if (FAILED(hr)) return hr;
            match = isTrue(m);
        }
        if (match) {
            // *objSig is read as well as written, so the caller must pass null or a reference it
            // owns. AddRef comes before Release because both may be the same object.
            sig->AddRef();
            if (*objSig) (*objSig)->Release();
            *objSig = sig.get();
            *blnMatch = VARIANT_TRUE;
            return S_OK;
        }
    }
    return S_OK;
}

// The record is three extension bytes, the description with a closing zero byte, a flag byte, a
// count byte and the signature records. readRecord parses the same order, so the two must change
// together.
void SupportedFileType::appendRecord(std::vector<std::uint8_t>& out) const {
    for (int i = 0; i < 3; ++i) appendU8(out, extension_ ? textByte((*extension_)[i]) : kTextOffset);
    if (description_)
        for (char16_t c : *description_) appendU8(out, textByte(c));
    appendU8(out, 0);
    // The low seven bits hold the type and the top bit the search flag: type 2 with searching
    // allowed gives 0x82.
    appendU8(out, static_cast<std::uint8_t>((fileType_ & 0x7F) | (allowSearch_ ? 0x80 : 0)));
    appendU8(out, static_cast<std::uint8_t>(signatures_.size()));
    for (const auto& sig : signatures_) {
        if (auto* own = dynamic_cast<FileSignature*>(sig.get())) {
            own->appendRecord(out);
        } else {
            Variant v;
            // This method has no result to return, so a failing foreign signature is reported by
            // an exception.
            if (FAILED(sig->Serialise(v.put()))) throw std::bad_alloc();
            auto rec = bytesOf(v.get());
            out.insert(out.end(), rec.begin(), rec.end());
        }
    }
}

HRESULT SupportedFileType::Serialise(VARIANT* bytData) {
    if (!bytData) return E_POINTER;
    VariantInit(bytData);
    return guarded([&]() -> HRESULT {
        std::vector<std::uint8_t> out;
        appendRecord(out);
        return makeByteArray(out, bytData);
    });
}

// Reads one record at pos and moves pos past it only on success. Any failure resets the object, so
// its former contents are lost too. Each read is preceded by a check against the end of the data.
bool SupportedFileType::readRecord(Bytes data, std::int64_t& pos) {
    const LittleEndianReader r(data);
    const std::int64_t n = static_cast<std::int64_t>(data.size());
    auto at = [](std::int64_t v) { return static_cast<std::size_t>(v); };
    auto fail = [&] {
        reset();
        return false;
    };
    std::int64_t i = pos;
    if (i < 0 || i + 3 > n) return fail();
    std::u16string ext;
    for (int k = 0; k < 3; ++k) ext.push_back(textChar(r.u8At(at(i + k))));
    i += 3;
    // The description runs to the next 0x00 byte.
    std::u16string desc;
    for (;;) {
        if (i >= n) return fail();
        const std::uint8_t b = r.u8At(at(i));
        i += 1;
        if (b == 0) break;
        desc.push_back(textChar(b));
    }
    if (i >= n) return fail();
    // Splits the byte that appendRecord packed: 0x82 becomes type 2 with searching allowed.
    const std::uint8_t flags = r.u8At(at(i));
    i += 1;
    extension_ = std::move(ext);
    description_ = std::move(desc);
    fileType_ = static_cast<SHORT>(flags & 0x7F);
    allowSearch_ = (flags & 0x80) != 0;
    // Reports the loss of the old signatures. The report further down covers only new ones, and
    // would miss a record with a count of zero replacing a filled list.
    if (!signatures_.empty()) catalogueChanged();
    signatures_.clear();
    if (i >= n) return fail();
    const unsigned count = r.u8At(at(i));
    i += 1;
    for (unsigned k = 0; k < count; ++k) {
        if (i >= n) return fail();
        auto sig = FileSignature::create();
        if (!sig->readRecord(data, i)) return fail();
        signatures_.push_back(ComPtr<IFileSignature>(sig.get()));
    }
    if (count) catalogueChanged();
    pos = i;
    return true;
}

// A malformed record is not an error code: the call returns S_OK with blnCompleted false and
// lngStart unchanged. On success lngStart points just past the record, ready for the next one.
HRESULT SupportedFileType::Deserialise(VARIANT* varData, LONG* lngStart, VARIANT_BOOL* blnCompleted) {
    auto data = byteArrayOf(varData);
    if (!data) return E_INVALIDARG;
    if (!lngStart || !blnCompleted) return E_POINTER;
    return guarded([&]() -> HRESULT {
        *blnCompleted = VARIANT_FALSE;
        std::int64_t pos = *lngStart;
        if (readRecord(*data, pos)) {
            *lngStart = static_cast<LONG>(pos);
            *blnCompleted = VARIANT_TRUE;
        }
        return S_OK;
    });
}

// The catalogue uses this as its key for an item. Null, a failing getter and a null string all
// give "unset".
std::optional<std::u16string> extensionOf(ISupportedFileType* t) {
    if (!t) return std::nullopt;
    if (auto* own = dynamic_cast<SupportedFileType*>(t)) return own->extension();
    BStr ext;
    if (FAILED(t->get_FileExtension(ext.put())) || ext.isNull()) return std::nullopt;
    return ext.str();
}

}  // namespace sigcat
