#pragma once
// Objects of the build's libsigcat.so for the catalogue tests, created
// straight from the library file (no registry needed), and small builders.

#include "camrescue/catalogue/SigcatClient.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// The catalogue library's component types.
using namespace sigcat;

namespace camrescue::test {

inline std::string sigcatModule() { return (binDir() / "libsigcat.so").string(); }

template <class T>
ComPtr<T> make(const CLSID& clsid) {
    return createSigcatObjectFromModule<T>(sigcatModule(), clsid);
}

// Pattern entries: 0..255 a byte, 256 (X) a don't-care byte.
constexpr int X = 256;

inline ComPtr<IByteValue> byteValue(int entry) {
    auto bv = make<IByteValue>(CLSID_ByteValue);
    bv->Deserialise(static_cast<SHORT>(entry));
    return bv;
}

// A VT_ARRAY|VT_DISPATCH VARIANT of new ByteValues; -1 leaves a null element.
inline void byteValueArray(std::initializer_list<int> entries, sigcat::Variant& out) {
    std::vector<ComPtr<IByteValue>> keep;
    std::vector<IByteValue*> raw;
    for (int e : entries) {
        if (e < 0) {
            raw.push_back(nullptr);
        } else {
            keep.push_back(byteValue(e));
            raw.push_back(keep.back().get());
        }
    }
    sigcat::makeObjectArray(raw, IID_IByteValue, out.put());
}

inline ComPtr<IFileContent> fileContent(LONG offset, std::initializer_list<int> entries) {
    auto fc = make<IFileContent>(CLSID_FileContent);
    fc->put_Offset(offset);
    for (int e : entries) fc->AddContent(byteValue(e).get());
    return fc;
}

inline ComPtr<IFileSignature> signature(std::initializer_list<int> start,
                                        std::initializer_list<std::initializer_list<int>> ends = {}) {
    auto sig = make<IFileSignature>(CLSID_FileSignature);
    sigcat::Variant v;
    byteValueArray(start, v);
    sig->put_StartSequence(v.ref());
    for (auto e : ends) {
        sigcat::Variant ev;
        byteValueArray(e, ev);
        sig->AddEndSequence(ev.ref());
    }
    return sig;
}

inline ComPtr<ISupportedFileType> fileType(const std::string& ext, std::initializer_list<ComPtr<IFileSignature>> sigs = {},
                                           bool allowSearch = true) {
    auto t = make<ISupportedFileType>(CLSID_SupportedFileType);
    t->put_FileExtension(BStr::fromUtf8(ext).get());
    t->put_AllowSearch(allowSearch ? VARIANT_TRUE : VARIANT_FALSE);
    for (auto& s : sigs) t->AddSignature(s.get());
    return t;
}

inline std::string text(BSTR b) { return sigcat::utf8FromBstr(b); }

// The bytes of a Serialise result.
template <class T>
std::vector<std::uint8_t> serialised(T* obj) {
    sigcat::Variant v;
    EXPECT_EQ(obj->Serialise(v.put()), S_OK);
    EXPECT_EQ(v.vt(), VT_ARRAY | VT_UI1);
    return sigcat::bytesOf(v.get());
}

// The entries of a VT_ARRAY|VT_DISPATCH array of ByteValues (-1 for a null element).
inline std::vector<int> entriesOf(const VARIANT* v) {
    std::vector<int> out;
    for (auto& bv : sigcat::objectsOf<IByteValue>(v)) {
        SHORT e = -1;
        if (bv) bv->Serialise(&e);
        out.push_back(bv ? e : -1);
    }
    return out;
}

}  // namespace camrescue::test
