#pragma once
// Helpers over the component layer, used on both sides of the server:
//   ComPtr<T>       owning interface pointer (AddRef/Release)
//   BStr            owning BSTR, with UTF-8 conversion
//   ByteArrayView   a byte SAFEARRAY + VARIANT over the caller's own memory
//                   (no copy), to pass a buffer to MatchesStart, MatchesEnd,
//                   FindMatchingStart, WriteData, ReadData ...
//   byteArrayOf     the bytes of a VARIANT byte array argument, or nothing
//   makeByteArray   a new VT_ARRAY|VT_UI1 VARIANT holding a copy of some bytes

#include <sigcat/Com.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sigcat {

// ---------------------------------------------------------------------------
// ComPtr
// ---------------------------------------------------------------------------
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to p (AddRef).
    explicit ComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& o) {
        if (this != &o) {
            if (o.p_) o.p_->AddRef();
            reset();
            p_ = o.p_;
        }
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) { reset(); return *this; }

    // Adopts a reference the caller already owns (no AddRef).
    static ComPtr attach(T* p) { ComPtr c; c.p_ = p; return c; }
    // Gives up ownership without Release.
    T* detach() { return std::exchange(p_, nullptr); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held and returns the slot.
    T** put() { reset(); return &p_; }
    void** putVoid() { reset(); return reinterpret_cast<void**>(&p_); }
    // For in/out parameters: the slot itself, keeping what is held.
    T** inOut() { return &p_; }

    // QueryInterface for U; an empty pointer when the object does not have it.
    template <class U>
    ComPtr<U> as() const {
        ComPtr<U> out;
        if (p_) p_->QueryInterface(U::iid(), out.putVoid());
        return out;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }

private:
    T* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16
// ---------------------------------------------------------------------------
inline std::u16string utf16FromUtf8(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            if (i + len > s.size()) {
                len = 1;  // truncated sequence: one replacement character per byte
            } else {
                std::uint32_t v = c & (0x7F >> len);
                bool ok = true;
                for (std::size_t k = 1; k < len; ++k) {
                    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
                    if ((cc & 0xC0) != 0x80) { ok = false; break; }
                    v = (v << 6) | (cc & 0x3F);
                }
                const std::uint32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
                if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) cp = v;
                else len = 1;
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

inline std::string utf8FromUtf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

inline std::u16string_view viewOf(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }
inline std::string utf8FromBstr(BSTR b) { return utf8FromUtf16(viewOf(b)); }

// ---------------------------------------------------------------------------
// BStr: owns one BSTR (null means "unset")
// ---------------------------------------------------------------------------
class BStr {
public:
    BStr() = default;
    explicit BStr(std::u16string_view s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {
        if (!b_) throw std::bad_alloc();
    }
    static BStr fromUtf8(std::string_view s) { return BStr(utf16FromUtf8(s)); }
    static BStr attach(BSTR b) { BStr s; s.b_ = b; return s; }
    BStr(const BStr& o) : b_(o.b_ ? SysAllocStringLen(o.b_, SysStringLen(o.b_)) : nullptr) {
        if (o.b_ && !b_) throw std::bad_alloc();
    }
    BStr(BStr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    BStr& operator=(BStr o) noexcept { std::swap(b_, o.b_); return *this; }
    ~BStr() { SysFreeString(b_); }

    BSTR get() const { return b_; }
    BSTR* put() { SysFreeString(b_); b_ = nullptr; return &b_; }   // out-parameter
    BSTR* inOut() { return &b_; }                                  // in/out parameter
    BSTR detach() { return std::exchange(b_, nullptr); }
    bool isNull() const { return b_ == nullptr; }
    UINT length() const { return SysStringLen(b_); }
    std::u16string_view view() const { return viewOf(b_); }
    std::u16string str() const { return std::u16string(view()); }
    std::string utf8() const { return utf8FromBstr(b_); }

private:
    BSTR b_ = nullptr;
};

// ---------------------------------------------------------------------------
// Byte arrays
// ---------------------------------------------------------------------------

// The bytes of a byte-array argument: a VARIANT holding VT_ARRAY|VT_UI1
// directly, by reference (VT_BYREF|VT_ARRAY|VT_UI1), or inside a variant
// passed by reference (VT_BYREF|VT_VARIANT). The array must be
// one-dimensional with 1-byte elements and at most 2^31-1 of them (positions
// are signed 32-bit). Nothing (std::nullopt) for anything else.
inline std::optional<std::span<BYTE>> byteArrayOf(const VARIANT* v) {
    if (!v) return std::nullopt;
    if (v->vt == (VT_BYREF | VT_VARIANT)) {
        v = v->pvarVal;
        if (!v || v->vt == (VT_BYREF | VT_VARIANT)) return std::nullopt;
    }
    SAFEARRAY* psa = nullptr;
    if (v->vt == (VT_ARRAY | VT_UI1)) psa = v->parray;
    else if (v->vt == (VT_BYREF | VT_ARRAY | VT_UI1)) psa = v->pparray ? *v->pparray : nullptr;
    else return std::nullopt;
    if (!psa || psa->cDims != 1 || psa->cbElements != 1) return std::nullopt;
    const ULONG n = psa->rgsabound[0].cElements;
    if (n > 0x7FFFFFFFu) return std::nullopt;
    if (n == 0) return std::span<BYTE>();
    if (!psa->pvData) return std::nullopt;
    return std::span<BYTE>(static_cast<BYTE*>(psa->pvData), n);
}

// A byte SAFEARRAY descriptor and a VARIANT that refer to the caller's memory
// without copying it. The descriptor lives inside this object (FADF_AUTO |
// FADF_STATIC | FADF_FIXEDSIZE, and locked, so SafeArrayDestroy or
// VariantClear on it frees nothing). variant() is VT_BYREF|VT_ARRAY|VT_UI1, as
// the carver passes its buffer; value() is VT_ARRAY|VT_UI1. The view must
// outlive every use of the pointers it hands out; it cannot be copied or moved.
// The matching members and WriteData only read through it; ReadData writes.
class ByteArrayView {
public:
    ByteArrayView() { point(nullptr, 0); }
    explicit ByteArrayView(std::span<const std::uint8_t> bytes) { point(bytes.data(), bytes.size()); }
    explicit ByteArrayView(std::span<std::uint8_t> bytes) { point(bytes.data(), bytes.size()); }
    ByteArrayView(const std::uint8_t* data, std::size_t size) { point(data, size); }
    explicit ByteArrayView(const std::vector<std::uint8_t>& bytes) { point(bytes.data(), bytes.size()); }
    explicit ByteArrayView(std::vector<std::uint8_t>& bytes) { point(bytes.data(), bytes.size()); }
    ByteArrayView(const ByteArrayView&) = delete;
    ByteArrayView& operator=(const ByteArrayView&) = delete;

    // Points the same descriptor at other bytes (cheap: no allocation).
    // More than 2^31-1 bytes are cut to 2^31-1.
    void reset(std::span<const std::uint8_t> bytes) { point(bytes.data(), bytes.size()); }
    void reset(const std::uint8_t* data, std::size_t size) { point(data, size); }

    VARIANT* variant() { return &byRef_; }
    VARIANT* value() { return &byVal_; }
    SAFEARRAY* array() { return &block_.sa; }
    std::size_t size() const { return block_.sa.rgsabound[0].cElements; }

private:
    void point(const std::uint8_t* data, std::size_t size) {
        if (!data) size = 0;
        if (size > 0x7FFFFFFFu) size = 0x7FFFFFFFu;
        block_ = SafeArrayBlock{};
        block_.vt = VT_UI1;
        block_.sa.cDims = 1;
        block_.sa.fFeatures = FADF_AUTO | FADF_STATIC | FADF_FIXEDSIZE | FADF_HAVEVARTYPE;
        block_.sa.cbElements = 1;
        block_.sa.cLocks = 1;
        block_.sa.pvData = const_cast<std::uint8_t*>(data);
        block_.sa.rgsabound[0].cElements = static_cast<ULONG>(size);
        block_.sa.rgsabound[0].lLbound = 0;
        psa_ = &block_.sa;
        VariantInit(&byRef_);
        byRef_.vt = VT_BYREF | VT_ARRAY | VT_UI1;
        byRef_.pparray = &psa_;
        VariantInit(&byVal_);
        byVal_.vt = VT_ARRAY | VT_UI1;
        byVal_.parray = psa_;
    }

    SafeArrayBlock block_{};
    SAFEARRAY* psa_ = nullptr;
    VARIANT byRef_{};
    VARIANT byVal_{};
};

// Fills *out (cleared first) with a new VT_ARRAY|VT_UI1 array holding a copy
// of bytes, lower bound 0. E_OUTOFMEMORY when it cannot be made.
inline HRESULT makeByteArray(std::span<const std::uint8_t> bytes, VARIANT* out) {
    if (!out) return E_POINTER;
    VariantClear(out);
    if (bytes.size() > 0x7FFFFFFFu) return E_OUTOFMEMORY;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!psa) return E_OUTOFMEMORY;
    if (!bytes.empty()) std::memcpy(psa->pvData, bytes.data(), bytes.size());
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = psa;
    return S_OK;
}

// A copy of the bytes of a byte-array VARIANT (empty when it is not one).
inline std::vector<std::uint8_t> bytesOf(const VARIANT* v) {
    auto s = byteArrayOf(v);
    if (!s) return {};
    return std::vector<std::uint8_t>(s->begin(), s->end());
}

// Owning VARIANT (VariantClear at the end).
class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v_); }
    VARIANT* get() { return &v_; }
    const VARIANT* get() const { return &v_; }
    VARIANT* put() { VariantClear(&v_); return &v_; }
    VARTYPE vt() const { return v_.vt; }
    VARIANT& ref() { return v_; }

private:
    VARIANT v_;
};

// The interface pointers of a VT_ARRAY|VT_DISPATCH (or VT_UNKNOWN) VARIANT,
// each queried for T; a null element or one without T gives an empty ComPtr.
template <class T>
std::vector<ComPtr<T>> objectsOf(const VARIANT* v) {
    std::vector<ComPtr<T>> out;
    if (!v || (v->vt != (VT_ARRAY | VT_DISPATCH) && v->vt != (VT_ARRAY | VT_UNKNOWN)) || !v->parray) return out;
    SAFEARRAY* psa = v->parray;
    if (psa->cDims != 1 || psa->cbElements != sizeof(void*)) return out;
    auto** items = static_cast<IUnknown**>(psa->pvData);
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
        ComPtr<T> p;
        if (items && items[i]) items[i]->QueryInterface(T::iid(), p.putVoid());
        out.push_back(std::move(p));
    }
    return out;
}

// A new VT_ARRAY|VT_DISPATCH VARIANT over the given objects (each AddRef'ed),
// the array carrying iid. Null entries stay null.
template <class T>
HRESULT makeObjectArray(const std::vector<T*>& objects, const IID& iid, VARIANT* out) {
    if (!out) return E_POINTER;
    VariantClear(out);
    SAFEARRAY* psa = SafeArrayCreateVectorEx(VT_DISPATCH, 0, static_cast<ULONG>(objects.size()), &iid);
    if (!psa) return E_OUTOFMEMORY;
    auto** items = static_cast<IDispatch**>(psa->pvData);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        items[i] = objects[i];
        if (items[i]) items[i]->AddRef();
    }
    out->vt = VT_ARRAY | VT_DISPATCH;
    out->parray = psa;
    return S_OK;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
inline std::string guidToString(const GUID& g) {
    static const char* hex = "0123456789ABCDEF";
    std::string s = "{";
    auto put = [&](std::uint64_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i) s.push_back(hex[(v >> (4 * i)) & 0xF]);
    };
    put(g.Data1, 8);
    s.push_back('-');
    put(g.Data2, 4);
    s.push_back('-');
    put(g.Data3, 4);
    s.push_back('-');
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    s.push_back('-');
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    s.push_back('}');
    return s;
}

// Parses the braced (or bare) text form; nothing when it is not one.
inline std::optional<GUID> guidFromString(std::string_view s) {
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
    auto hexv = [&](std::size_t pos, int digits, std::uint64_t& out) {
        out = 0;
        for (int i = 0; i < digits; ++i) {
            const char c = s[pos + i];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return false;
            out = (out << 4) | static_cast<std::uint64_t>(d);
        }
        return true;
    };
    GUID g{};
    std::uint64_t v;
    if (!hexv(0, 8, v)) return std::nullopt;
    g.Data1 = static_cast<std::uint32_t>(v);
    if (!hexv(9, 4, v)) return std::nullopt;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!hexv(14, 4, v)) return std::nullopt;
    g.Data3 = static_cast<std::uint16_t>(v);
    const std::size_t pos4[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!hexv(pos4[i], 2, v)) return std::nullopt;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}

inline VARIANT_BOOL toVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace sigcat
