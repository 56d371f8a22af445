#pragma once
// The seven catalogue interfaces of sigcat, their class and interface
// identifiers, and the server's exported entry points.
//
// Conventions (as in the classic component model):
// - Every member returns an HRESULT; results travel in out-parameters.
// - Booleans are VARIANT_BOOL: true -1, false 0; any nonzero input counts as true.
// - Out BSTRs, VARIANTs and interface pointers belong to the caller afterwards
//   (SysFreeString, VariantClear, Release).
// - In/out interface pointers and BSTRs (objSig, strFileExt): when the callee
//   replaces the value it releases (frees) the caller's old one and hands back
//   a new reference (a new BSTR); when it does not, the caller's value stays.
// - A "byte array" argument is a VARIANT* holding a one-dimensional SAFEARRAY
//   of bytes, VT_ARRAY|VT_UI1 directly or VT_BYREF|VT_ARRAY|VT_UI1 by
//   reference; the matching members read the caller's bytes in place.
//   sigcat::ByteArrayView (ComUtil.h) makes one over a caller's buffer without
//   copying. Anything else gives E_INVALIDARG.
// - An "object array" argument is a VARIANT holding VT_ARRAY|VT_DISPATCH.
// - IDispatch members: GetTypeInfoCount reports 0, the others E_NOTIMPL.

#include <sigcat/Com.h>

namespace sigcat {

// ---------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------
inline constexpr GUID CLSID_ByteValue{0xDB8B423C, 0xFBAA, 0x49CC, {0x81, 0x9A, 0x98, 0x59, 0x66, 0x72, 0x2B, 0x3C}};  // {DB8B423C-FBAA-49CC-819A-985966722B3C}
inline constexpr GUID IID_IByteValue{0x7B73AFFB, 0x970A, 0x4902, {0x94, 0x90, 0xE2, 0x05, 0x6B, 0x86, 0x90, 0x2D}};  // {7B73AFFB-970A-4902-9490-E2056B86902D}
inline constexpr GUID CLSID_FileContent{0xD7C6A7DF, 0x1E4E, 0x497F, {0x84, 0xE1, 0x3E, 0xD9, 0xE5, 0xB4, 0x50, 0x6E}};  // {D7C6A7DF-1E4E-497F-84E1-3ED9E5B4506E}
inline constexpr GUID IID_IFileContent{0x889BC245, 0x84E3, 0x4138, {0xB1, 0x8B, 0x75, 0xAC, 0xF9, 0x05, 0x3C, 0xF7}};  // {889BC245-84E3-4138-B18B-75ACF9053CF7}
inline constexpr GUID CLSID_FileSignature{0xC6365F56, 0xEF3E, 0x4104, {0xB8, 0xC2, 0xFE, 0x00, 0xC0, 0x65, 0xD8, 0x54}};  // {C6365F56-EF3E-4104-B8C2-FE00C065D854}
inline constexpr GUID IID_IFileSignature{0x8F1C68F7, 0x34B0, 0x45D0, {0xB6, 0x81, 0xD2, 0x47, 0x42, 0xE9, 0x1F, 0x6F}};  // {8F1C68F7-34B0-45D0-B681-D24742E91F6F}
inline constexpr GUID CLSID_SupportedFileType{0xD3DBD326, 0xF3EE, 0x4A36, {0x96, 0x4F, 0x31, 0x86, 0xE5, 0x6B, 0x74, 0xAC}};  // {D3DBD326-F3EE-4A36-964F-3186E56B74AC}
inline constexpr GUID IID_ISupportedFileType{0x774480E1, 0xAA5C, 0x498A, {0xA1, 0x67, 0x22, 0xCF, 0x9B, 0xB5, 0xBA, 0xCC}};  // {774480E1-AA5C-498A-A167-22CF9BB5BACC}
inline constexpr GUID CLSID_SupportedFileTypes{0xC1E4DE6F, 0x3BCF, 0x4307, {0x8D, 0x1C, 0x8F, 0xC0, 0x36, 0x3E, 0x92, 0xA6}};  // {C1E4DE6F-3BCF-4307-8D1C-8FC0363E92A6}
inline constexpr GUID IID_ISupportedFileTypes{0x60879F21, 0xD2A9, 0x43A8, {0x81, 0xDC, 0x44, 0x1B, 0x42, 0xED, 0x4F, 0x5C}};  // {60879F21-D2A9-43A8-81DC-441B42ED4F5C}
inline constexpr GUID CLSID_ExtraLong{0xD364A70F, 0xA879, 0x4BC0, {0x86, 0xD0, 0x13, 0x5E, 0xF8, 0x81, 0x68, 0xC1}};  // {D364A70F-A879-4BC0-86D0-135EF88168C1}
inline constexpr GUID IID_IExtraLong{0xA4657EE2, 0x91C8, 0x4CCC, {0x95, 0x1F, 0xB4, 0xBB, 0x26, 0x8B, 0x52, 0x17}};  // {A4657EE2-91C8-4CCC-951F-B4BB268B5217}
inline constexpr GUID CLSID_LargeFile{0xF40546F8, 0x4EE3, 0x4684, {0x9A, 0x1C, 0x49, 0x48, 0xAF, 0xD2, 0x5B, 0x72}};  // {F40546F8-4EE3-4684-9A1C-4948AFD25B72}
inline constexpr GUID IID_ILargeFile{0x5CDC052A, 0x638A, 0x4F06, {0xBE, 0x41, 0x83, 0x97, 0xDD, 0xAB, 0xA1, 0xCA}};  // {5CDC052A-638A-4F06-BE41-8397DDABA1CA}
inline constexpr GUID LIBID_sigcat{0x965BF1EF, 0x6430, 0x4C4A, {0xA4, 0x11, 0x5B, 0xC9, 0x91, 0x46, 0x51, 0x9D}};  // {965BF1EF-6430-4C4A-A411-5BC99146519D}
inline constexpr GUID APPID_sigcat{0xB1075EEA, 0xCBF4, 0x47E7, {0xAC, 0x43, 0x88, 0x93, 0xE0, 0x30, 0x57, 0xC5}};  // {B1075EEA-CBF4-47E7-AC43-8893E03057C5}

// ---------------------------------------------------------------------------
// IByteValue: one position of a byte pattern
// ---------------------------------------------------------------------------
class IByteValue : public IDispatch {
public:
    virtual HRESULT get_DontCare(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_DontCare(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_Value(BYTE* pVal) = 0;
    virtual HRESULT put_Value(BYTE newVal) = 0;
    virtual HRESULT Serialise(SHORT* pVal) = 0;            // 256 for a don't-care byte, else the value
    virtual HRESULT Deserialise(SHORT intValue) = 0;       // high byte nonzero: don't care
    static const IID& iid() { return IID_IByteValue; }

protected:
    ~IByteValue() = default;
};

// ---------------------------------------------------------------------------
// IFileContent: pattern entries expected at a fixed offset in a file
// ---------------------------------------------------------------------------
class IFileContent : public IDispatch {
public:
    virtual HRESULT get_MinSize(LONG* pVal) = 0;
    virtual HRESULT get_Offset(LONG* pVal) = 0;
    virtual HRESULT put_Offset(LONG newVal) = 0;
    virtual HRESULT get_ContentExists(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT AddContent(IByteValue* objNewValue) = 0;
    virtual HRESULT Serialise(VARIANT* byteArray) = 0;
    virtual HRESULT Deserialise(VARIANT bytData, LONG* lngStart, VARIANT_BOOL* pVal) = 0;
    virtual HRESULT ToString(BSTR* sVal) = 0;               // "%08X:" offset, then the entries' text
    virtual HRESULT get_Content(VARIANT* pVal) = 0;         // VT_ARRAY|VT_DISPATCH of new ByteValues, or VT_EMPTY
    virtual HRESULT get_ContentAsInts(VARIANT* pVal) = 0;   // VT_ARRAY|VT_INT of the entries, or VT_EMPTY
    static const IID& iid() { return IID_IFileContent; }

protected:
    ~IFileContent() = default;
};

// ---------------------------------------------------------------------------
// IFileSignature: start sequence, contents, end sequences, fixed length
// ---------------------------------------------------------------------------
class IFileSignature : public IDispatch {
public:
    virtual HRESULT AddContent(IFileContent* objFC) = 0;
    virtual HRESULT RemoveContent(IFileContent* objFC) = 0;
    virtual HRESULT get_EndSequenceCount(BYTE* pVal) = 0;
    virtual HRESULT get_FixedLength(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_FixedLength(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_FileSize(LONG* pVal) = 0;
    virtual HRESULT put_FileSize(LONG newVal) = 0;
    virtual HRESULT get_StartSequence(VARIANT* pVal) = 0;
    virtual HRESULT put_StartSequence(VARIANT newVal) = 0;
    virtual HRESULT get_Content(VARIANT* pVal) = 0;
    virtual HRESULT get_EndSequence(BYTE item, VARIANT* pVal) = 0;    // item counts from 1
    virtual HRESULT AddEndSequence(VARIANT objSeq) = 0;
    virtual HRESULT RemoveEndSequence(VARIANT objSeq) = 0;
    virtual HRESULT MatchesStart(VARIANT* bytSeq, LONG lngStartAt, VARIANT_BOOL* blnMatch) = 0;
    virtual HRESULT MatchesContent(VARIANT* bytSeq, LONG lngLowLim, LONG lngOffset, VARIANT_BOOL* blnMatch) = 0;
    virtual HRESULT MatchesEnd(VARIANT* bytSeq, LONG lngStartAt, LONG lngOffset, LONG* lngEndPoint,
                               VARIANT_BOOL* blnMatch) = 0;
    virtual HRESULT Serialise(VARIANT* bytReturn) = 0;
    virtual HRESULT Deserialise(VARIANT* varData, LONG* lngStart, VARIANT_BOOL* blnCompleted) = 0;
    virtual HRESULT ToString(BSTR* strData) = 0;                      // text of the start sequence
    virtual HRESULT EndToString(SHORT item, BSTR* strData) = 0;
    static const IID& iid() { return IID_IFileSignature; }

protected:
    ~IFileSignature() = default;
};

// ---------------------------------------------------------------------------
// ISupportedFileType: one recoverable file type
// ---------------------------------------------------------------------------
class ISupportedFileType : public IDispatch {
public:
    virtual HRESULT get_FileExtension(BSTR* pVal) = 0;
    virtual HRESULT put_FileExtension(BSTR newVal) = 0;      // padded or cut to 3 characters
    virtual HRESULT get_Description(BSTR* pVal) = 0;
    virtual HRESULT put_Description(BSTR newVal) = 0;
    virtual HRESULT get_FileType(SHORT* pVal) = 0;
    virtual HRESULT put_FileType(SHORT newVal) = 0;          // 1..4, anything else stores 4
    virtual HRESULT get_Signature(VARIANT* pVal) = 0;        // VT_ARRAY|VT_DISPATCH of the stored signatures, or VT_EMPTY
    virtual HRESULT get_HasSignature(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT AddSignature(IFileSignature* objSig) = 0;
    virtual HRESULT RemoveSignature(IFileSignature* objSig) = 0;
    virtual HRESULT get_AllowSearch(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_AllowSearch(VARIANT_BOOL newVal) = 0;
    virtual HRESULT MatchesAtStart(VARIANT* bytSeq, LONG lngStartAt, IFileSignature** objSig,
                                   VARIANT_BOOL* blnMatch) = 0;
    virtual HRESULT Serialise(VARIANT* bytData) = 0;
    virtual HRESULT Deserialise(VARIANT* varData, LONG* lngStart, VARIANT_BOOL* blnCompleted) = 0;
    static const IID& iid() { return IID_ISupportedFileType; }

protected:
    ~ISupportedFileType() = default;
};

// ---------------------------------------------------------------------------
// ISupportedFileTypes: the catalogue
// ---------------------------------------------------------------------------
class ISupportedFileTypes : public IDispatch {
public:
    virtual HRESULT get_FileType(SHORT item, ISupportedFileType** pVal) = 0;   // null when out of range
    virtual HRESULT get_ItemCount(LONG* pVal) = 0;
    virtual HRESULT get_SectorSize(LONG* pVal) = 0;                             // process-wide
    virtual HRESULT put_SectorSize(LONG newVal) = 0;
    virtual HRESULT get_EditMode(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_EditMode(VARIANT_BOOL newVal) = 0;
    virtual HRESULT AddFileType(ISupportedFileType* objType) = 0;
    virtual HRESULT RemoveFileType(ISupportedFileType* objType) = 0;
    virtual HRESULT FindMatchingStart(VARIANT* varSeq, LONG lngStartAt, IFileSignature** objSig, BSTR* strFileExt,
                                      VARIANT_BOOL* blnMatch) = 0;
    virtual HRESULT Serialise(VARIANT* varData) = 0;
    virtual HRESULT Deserialise(VARIANT* varData, LONG* lngStart, VARIANT_BOOL* blnCompleted) = 0;
    virtual HRESULT LoadFromFile(BSTR strFileName, VARIANT_BOOL* blnSuccess) = 0;
    virtual HRESULT SaveToFile(BSTR strFileName, VARIANT_BOOL* blnSuccess) = 0;
    static const IID& iid() { return IID_ISupportedFileTypes; }

protected:
    ~ISupportedFileTypes() = default;
};

// ---------------------------------------------------------------------------
// IExtraLong: 64-bit offsets carried as two signed 32-bit halves (LO, HI)
// ---------------------------------------------------------------------------
class IExtraLong : public IDispatch {
public:
    virtual HRESULT LongXInt(LONG mult1, SHORT mult2, LONG* resultLO, LONG* resultHI) = 0;
    virtual HRESULT AddLongToInt64(LONG LongToAdd, LONG* Int64LO, LONG* Int64HI, LONG* resultLO, LONG* resultHI) = 0;
    virtual HRESULT SubInt64FromDouble(double DblVal, LONG* Int64LO, LONG* Int64HI, LONG* result) = 0;
    virtual HRESULT CompareDiff(double DblVal, LONG* Int64LO, LONG* Int64HI, LONG compareTo, LONG* result) = 0;
    virtual HRESULT Int64ToDouble(LONG* Int64LO, LONG* Int64HI, double* result) = 0;
    static const IID& iid() { return IID_IExtraLong; }

protected:
    ~IExtraLong() = default;
};

// ---------------------------------------------------------------------------
// ILargeFile: one file at a time, writes staged in 1,000,000-byte blocks
// ---------------------------------------------------------------------------
class ILargeFile : public IDispatch {
public:
    virtual HRESULT OpenFile(BSTR strFileName, VARIANT_BOOL blnWriteAccess, VARIANT_BOOL* success) = 0;
    virtual HRESULT WriteData(VARIANT* buffer, LONG bufpos, LONG count, LONG* result) = 0;
    virtual HRESULT ReadData(VARIANT* buffer, LONG* byteCount) = 0;
    virtual HRESULT CloseFile(VARIANT_BOOL* success) = 0;   // false when pending bytes could not all be written
    virtual HRESULT FileSize(BSTR strFilePath, double* fSize) = 0;
    static const IID& iid() { return IID_ILargeFile; }

protected:
    ~ILargeFile() = default;
};

// ---------------------------------------------------------------------------
// Exports of libsigcat.so (resolve them with dlsym, or link the library)
// ---------------------------------------------------------------------------
extern "C" {
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();
using PFN_DllUnregisterServer = HRESULT (*)();
}

}  // namespace sigcat

#if defined(SIGCAT_BUILDING_LIBRARY)
#define SIGCAT_EXPORT __attribute__((visibility("default")))
#else
#define SIGCAT_EXPORT
#endif

extern "C" {
SIGCAT_EXPORT sigcat::HRESULT DllGetClassObject(sigcat::REFCLSID rclsid, sigcat::REFIID riid, void** ppv);
SIGCAT_EXPORT sigcat::HRESULT DllCanUnloadNow();
SIGCAT_EXPORT sigcat::HRESULT DllRegisterServer();
SIGCAT_EXPORT sigcat::HRESULT DllUnregisterServer();
}
