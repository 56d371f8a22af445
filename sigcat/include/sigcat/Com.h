#pragma once
// A small component-object layer compatible in shape with the classic one:
// GUIDs, HRESULT codes, IUnknown / IDispatch / IClassFactory, BSTR (UTF-16,
// length-prefixed), VARIANT and one-dimensional SAFEARRAYs for the element
// types the catalogue classes use.
//
// Everything here is header-only and allocates with malloc/free, so a BSTR or
// SAFEARRAY made inside libsigcat.so can be freed by the program and the other
// way round. The program does not link libsigcat; it loads it at run time.
//
// Limits of this layer (by design):
// - SAFEARRAYs are one-dimensional (cDims == 1); SafeArrayCreate refuses others.
// - Late binding by name (type libraries, GetIDsOfNames, Invoke) is not built:
//   interfaces are bound through their tables only.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Every name of the layer lives in namespace sigcat: a client says where it
// uses them (`using namespace sigcat;` in a source file, or sigcat::LONG).
namespace sigcat {

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;   // always 32 bits, as on the original platform
using ULONG = std::uint32_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using HRESULT = std::int32_t;
using VARIANT_BOOL = std::int16_t;
using VARTYPE = std::uint16_t;
using DISPID = LONG;
using LCID = ULONG;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;   // points at the characters; a 4-byte byte length sits before them
using DATE = double;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct tagVARIANT;

// ---------------------------------------------------------------------------
// HRESULT codes
// ---------------------------------------------------------------------------
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151u);
constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);  // a capacity would be exceeded
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---------------------------------------------------------------------------
// GUID
// ---------------------------------------------------------------------------
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---------------------------------------------------------------------------
// IUnknown, IDispatch, IClassFactory
// ---------------------------------------------------------------------------
struct ITypeInfo;  // not built: type information is not offered

struct DISPPARAMS {
    struct tagVARIANT* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    HRESULT scode;
};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    static const IID& iid() { return IID_IUnknown; }

protected:
    ~IUnknown() = default;  // objects are destroyed through Release only
};

class IDispatch : public IUnknown {
public:
    // This layer offers no type information: GetTypeInfoCount reports 0 and
    // the other three members return E_NOTIMPL.
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           struct tagVARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    static const IID& iid() { return IID_IDispatch; }

protected:
    ~IDispatch() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
    static const IID& iid() { return IID_IClassFactory; }

protected:
    ~IClassFactory() = default;
};

// ---------------------------------------------------------------------------
// BSTR: UTF-16 characters, preceded by their length in bytes (4 bytes), and
// followed by a terminating 0. A null BSTR is an empty text.
// ---------------------------------------------------------------------------
inline BSTR SysAllocStringLen(const OLECHAR* str, UINT cch) {
    if (cch > 0x3FFFFFF0u) return nullptr;
    const std::size_t bytes = sizeof(DWORD) + std::size_t(cch) * sizeof(OLECHAR) + sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    if (!block) return nullptr;
    const DWORD byteLen = cch * static_cast<DWORD>(sizeof(OLECHAR));
    std::memcpy(block, &byteLen, sizeof byteLen);
    auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(DWORD));
    if (str && cch)
        std::memcpy(chars, str, std::size_t(cch) * sizeof(OLECHAR));
    else if (cch)
        std::memset(chars, 0, std::size_t(cch) * sizeof(OLECHAR));
    chars[cch] = 0;
    return chars;
}

inline BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    UINT n = 0;
    while (psz[n]) ++n;
    return SysAllocStringLen(psz, n);
}

inline void SysFreeString(BSTR bstr) {
    if (bstr) std::free(reinterpret_cast<unsigned char*>(bstr) - sizeof(DWORD));
}

inline UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    DWORD byteLen;
    std::memcpy(&byteLen, reinterpret_cast<unsigned char*>(bstr) - sizeof(DWORD), sizeof byteLen);
    return byteLen;
}

inline UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

// Replaces *pbstr by a new copy of psz (psz may not alias *pbstr). 0 when out of memory.
inline BOOL SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT cch) {
    if (!pbstr) return 0;
    BSTR fresh = SysAllocStringLen(psz, cch);
    if (!fresh) return 0;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return 1;
}

// ---------------------------------------------------------------------------
// VARTYPE values
// ---------------------------------------------------------------------------
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_INT = 22,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// ---------------------------------------------------------------------------
// SAFEARRAY (one dimension)
// ---------------------------------------------------------------------------
struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

enum : USHORT {
    FADF_AUTO = 0x0001,         // the data lives on the stack (or in caller memory): never freed here
    FADF_STATIC = 0x0002,       // the data is statically allocated: never freed here
    FADF_EMBEDDED = 0x0004,     // the descriptor is embedded in another structure: never freed here
    FADF_FIXEDSIZE = 0x0010,    // the array may not be resized
    FADF_RECORD = 0x0020,
    FADF_HAVEIID = 0x0040,      // elements carry an interface identifier (SafeArrayGetIID)
    FADF_HAVEVARTYPE = 0x0080,  // the element type is recorded (SafeArrayGetVartype)
    FADF_BSTR = 0x0100,
    FADF_UNKNOWN = 0x0200,
    FADF_DISPATCH = 0x0400,
    FADF_VARIANT = 0x0800,
};

// The descriptor together with the element type and interface identifier
// that the classic layer keeps in front of it. Arrays made by this layer are
// allocated as this block; a caller may also place one on its own stack
// (sigcat::ByteArrayView does).
struct SafeArrayBlock {
    GUID iid;
    VARTYPE vt;
    USHORT reserved;
    SAFEARRAY sa;
};

namespace detail {
inline SafeArrayBlock* blockOf(SAFEARRAY* psa) {
    return reinterpret_cast<SafeArrayBlock*>(reinterpret_cast<unsigned char*>(psa) - offsetof(SafeArrayBlock, sa));
}
inline ULONG elementSize(VARTYPE vt);
}  // namespace detail

// tagVARIANT is the VARIANT; the tag name lets IDispatch refer to it above.
struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        INT intVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        INT* pintVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        tagVARIANT* pvarVal;
        void* byref;
    };
};
using VARIANT = tagVARIANT;
using VARIANTARG = tagVARIANT;

inline void VariantInit(VARIANT* pvarg) {
    if (!pvarg) return;
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

inline HRESULT SafeArrayDestroy(SAFEARRAY* psa);
inline HRESULT VariantClear(VARIANT* pvarg);

namespace detail {
inline ULONG elementSize(VARTYPE vt) {
    switch (vt) {
    case VT_UI1: return 1;
    case VT_I2: return 2;
    case VT_BOOL: return 2;
    case VT_I4: return 4;
    case VT_INT: return 4;
    case VT_ERROR: return 4;
    case VT_R8: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: return sizeof(IUnknown*);
    case VT_DISPATCH: return sizeof(IDispatch*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}
inline USHORT featuresFor(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR: return FADF_BSTR;
    case VT_UNKNOWN: return FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_DISPATCH;
    case VT_VARIANT: return FADF_VARIANT;
    default: return 0;
    }
}
}  // namespace detail

// A one-dimensional array of cElements elements of type vt, zero-filled, with
// lower bound lLbound. pvExtra, when given for VT_UNKNOWN or VT_DISPATCH, is
// the interface identifier the elements carry. nullptr when vt is not
// supported or memory runs out.
inline SAFEARRAY* SafeArrayCreateVectorEx(VARTYPE vt, LONG lLbound, ULONG cElements, const IID* pvExtra) {
    const ULONG size = sigcat::detail::elementSize(vt);
    if (size == 0) return nullptr;
    if (cElements > 0x7FFFFFFFu / size) return nullptr;
    void* data = nullptr;
    if (cElements) {
        data = std::calloc(cElements, size);
        if (!data) return nullptr;
    }
    auto* block = static_cast<SafeArrayBlock*>(std::malloc(sizeof(SafeArrayBlock)));
    if (!block) {
        std::free(data);
        return nullptr;
    }
    std::memset(block, 0, sizeof *block);
    block->vt = vt;
    block->sa.cDims = 1;
    block->sa.fFeatures = static_cast<USHORT>(FADF_HAVEVARTYPE | sigcat::detail::featuresFor(vt));
    if (pvExtra && (vt == VT_UNKNOWN || vt == VT_DISPATCH)) {
        block->iid = *pvExtra;
        block->sa.fFeatures = static_cast<USHORT>(block->sa.fFeatures | FADF_HAVEIID);
    }
    block->sa.cbElements = size;
    block->sa.pvData = data;
    block->sa.rgsabound[0].cElements = cElements;
    block->sa.rgsabound[0].lLbound = lLbound;
    return &block->sa;
}

inline SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    return SafeArrayCreateVectorEx(vt, lLbound, cElements, nullptr);
}

inline SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
    if (cDims != 1 || !rgsabound) return nullptr;
    return SafeArrayCreateVector(vt, rgsabound[0].lLbound, rgsabound[0].cElements);
}

inline HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    if (psa->fFeatures & FADF_HAVEVARTYPE) {
        *pvt = sigcat::detail::blockOf(psa)->vt;
        return S_OK;
    }
    if (psa->fFeatures & FADF_BSTR) { *pvt = VT_BSTR; return S_OK; }
    if (psa->fFeatures & FADF_DISPATCH) { *pvt = VT_DISPATCH; return S_OK; }
    if (psa->fFeatures & FADF_UNKNOWN) { *pvt = VT_UNKNOWN; return S_OK; }
    if (psa->fFeatures & FADF_VARIANT) { *pvt = VT_VARIANT; return S_OK; }
    return E_INVALIDARG;
}

inline HRESULT SafeArrayGetIID(SAFEARRAY* psa, GUID* pguid) {
    if (!psa || !pguid || !(psa->fFeatures & FADF_HAVEIID)) return E_INVALIDARG;
    *pguid = sigcat::detail::blockOf(psa)->iid;
    return S_OK;
}

inline UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
inline UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

inline HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound || nDim != 1 || psa->cDims != 1) return E_INVALIDARG;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

inline HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound || nDim != 1 || psa->cDims != 1) return E_INVALIDARG;
    *plUbound = static_cast<LONG>(static_cast<std::int64_t>(psa->rgsabound[0].lLbound) +
                                  static_cast<std::int64_t>(psa->rgsabound[0].cElements) - 1);
    return S_OK;
}

inline HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    ++psa->cLocks;
    return S_OK;
}

inline HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa || psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

inline HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

inline HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

namespace detail {
// Element index for a subscript, or -1 when out of range.
inline std::int64_t elementIndex(SAFEARRAY* psa, LONG subscript) {
    if (!psa || psa->cDims != 1) return -1;
    const std::int64_t i = static_cast<std::int64_t>(subscript) - psa->rgsabound[0].lLbound;
    if (i < 0 || i >= static_cast<std::int64_t>(psa->rgsabound[0].cElements)) return -1;
    return i;
}
}  // namespace detail

// Releases the contents of every element (BSTRs freed, interfaces released,
// VARIANTs cleared) and zeroes them.
inline HRESULT SafeArrayClearElements(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (!psa->pvData) return S_OK;
    const ULONG n = psa->rgsabound[0].cElements;
    if (psa->fFeatures & FADF_BSTR) {
        auto* p = static_cast<BSTR*>(psa->pvData);
        for (ULONG i = 0; i < n; ++i) { SysFreeString(p[i]); p[i] = nullptr; }
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* p = static_cast<IUnknown**>(psa->pvData);
        for (ULONG i = 0; i < n; ++i) { if (p[i]) p[i]->Release(); p[i] = nullptr; }
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* p = static_cast<VARIANT*>(psa->pvData);
        for (ULONG i = 0; i < n; ++i) VariantClear(&p[i]);
    }
    return S_OK;
}

// Frees the array, its data and its elements' contents. A locked array is
// refused (DISP_E_ARRAYISLOCKED). The data of FADF_AUTO / FADF_STATIC arrays
// and the descriptor of FADF_AUTO / FADF_STATIC / FADF_EMBEDDED arrays belong
// to their owner and are not freed.
inline HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    const bool callerData = psa->fFeatures & (FADF_AUTO | FADF_STATIC);
    const bool callerDescriptor = psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED);
    if (!callerData) {
        SafeArrayClearElements(psa);
        std::free(psa->pvData);
        psa->pvData = nullptr;
    }
    if (!callerDescriptor) std::free(sigcat::detail::blockOf(psa));
    return S_OK;
}

// Copies one element out (BSTRs duplicated, interfaces AddRef'ed, VARIANTs copied).
inline HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);

inline HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices || !pv) return E_INVALIDARG;
    const std::int64_t i = sigcat::detail::elementIndex(psa, rgIndices[0]);
    if (i < 0) return DISP_E_BADINDEX;
    const auto* src = static_cast<const unsigned char*>(psa->pvData) + i * psa->cbElements;
    if (psa->fFeatures & FADF_BSTR) {
        BSTR s = *reinterpret_cast<const BSTR*>(src);
        BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
        if (s && !copy) return E_OUTOFMEMORY;
        *static_cast<BSTR*>(pv) = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* u = *reinterpret_cast<IUnknown* const*>(src);
        if (u) u->AddRef();
        *static_cast<IUnknown**>(pv) = u;
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* dest = static_cast<VARIANT*>(pv);
        VariantInit(dest);
        return VariantCopy(dest, reinterpret_cast<const VARIANT*>(src));
    } else {
        std::memcpy(pv, src, psa->cbElements);
    }
    return S_OK;
}

inline HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, const void* pv) {
    if (!psa || !rgIndices) return E_INVALIDARG;
    const std::int64_t i = sigcat::detail::elementIndex(psa, rgIndices[0]);
    if (i < 0) return DISP_E_BADINDEX;
    auto* dst = static_cast<unsigned char*>(psa->pvData) + i * psa->cbElements;
    if (psa->fFeatures & FADF_BSTR) {
        BSTR s = static_cast<BSTR>(const_cast<void*>(pv));  // the caller passes the BSTR itself
        BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
        if (s && !copy) return E_OUTOFMEMORY;
        SysFreeString(*reinterpret_cast<BSTR*>(dst));
        *reinterpret_cast<BSTR*>(dst) = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* u = static_cast<IUnknown*>(const_cast<void*>(pv));  // the caller passes the pointer itself
        if (u) u->AddRef();
        IUnknown*& slot = *reinterpret_cast<IUnknown**>(dst);
        if (slot) slot->Release();
        slot = u;
    } else if (psa->fFeatures & FADF_VARIANT) {
        if (!pv) return E_INVALIDARG;
        auto* slot = reinterpret_cast<VARIANT*>(dst);
        VARIANT tmp;
        VariantInit(&tmp);
        HRESULT hr = VariantCopy(&tmp, static_cast<const VARIANT*>(pv));
        if (FAILED(hr)) return hr;
        VariantClear(slot);
        *slot = tmp;
    } else {
        if (!pv) return E_INVALIDARG;
        std::memcpy(dst, pv, psa->cbElements);
    }
    return S_OK;
}

// A new array with the same element type, bounds and copied elements.
inline HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    if (psa->cDims != 1) return E_INVALIDARG;
    VARTYPE vt;
    if (FAILED(SafeArrayGetVartype(psa, &vt))) {
        if (psa->cbElements == 1) vt = VT_UI1;
        else return DISP_E_BADVARTYPE;
    }
    GUID iid;
    const bool haveIid = SUCCEEDED(SafeArrayGetIID(psa, &iid));
    SAFEARRAY* out = SafeArrayCreateVectorEx(vt, psa->rgsabound[0].lLbound, psa->rgsabound[0].cElements,
                                             haveIid ? &iid : nullptr);
    if (!out) return E_OUTOFMEMORY;
    const ULONG n = psa->rgsabound[0].cElements;
    for (ULONG k = 0; k < n; ++k) {
        const LONG idx = static_cast<LONG>(psa->rgsabound[0].lLbound + static_cast<std::int64_t>(k));
        const auto* src = static_cast<const unsigned char*>(psa->pvData) + std::size_t(k) * psa->cbElements;
        HRESULT hr;
        if (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH))
            hr = SafeArrayPutElement(out, &idx, *reinterpret_cast<void* const*>(src));
        else
            hr = SafeArrayPutElement(out, &idx, src);
        if (FAILED(hr)) {
            SafeArrayDestroy(out);
            return hr;
        }
    }
    *ppsaOut = out;
    return S_OK;
}

// ---------------------------------------------------------------------------
// VARIANT
// ---------------------------------------------------------------------------
inline HRESULT VariantClear(VARIANT* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr)) return hr;
        } else if (vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (pvarg->punkVal) pvarg->punkVal->Release();
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

inline HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    VARIANT tmp = *pvargSrc;
    const VARTYPE vt = pvargSrc->vt;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            HRESULT hr = SafeArrayCopy(pvargSrc->parray, &tmp.parray);
            if (FAILED(hr)) return hr;
        } else if (vt == VT_BSTR) {
            if (pvargSrc->bstrVal) {
                tmp.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
                if (!tmp.bstrVal) return E_OUTOFMEMORY;
            }
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (tmp.punkVal) tmp.punkVal->AddRef();
        }
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&tmp);
        return hr;
    }
    *pvargDest = tmp;
    return S_OK;
}

}  // namespace sigcat
