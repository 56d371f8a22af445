// ByteValue: one position of a byte pattern, a concrete byte or a byte whose
// value does not matter.

#include "Classes.h"

namespace sigcat {

HRESULT ByteValue::get_DontCare(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = toVariantBool(dontCare_);
    return S_OK;
}

HRESULT ByteValue::put_DontCare(VARIANT_BOOL newVal) {
    dontCare_ = isTrue(newVal);
    // Drops the old byte for good: after 0x41 is marked don't-care and then unmarked, the position
    // is a concrete 0, not 0x41.
    if (dontCare_) value_ = 0;
    return S_OK;
}

HRESULT ByteValue::get_Value(BYTE* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = value_;
    return S_OK;
}

HRESULT ByteValue::put_Value(BYTE newVal) {
    value_ = newVal;
    // A concrete value and the don't-care state exclude each other, so storing a byte ends the
    // latter.
    dontCare_ = false;
    return S_OK;
}

HRESULT ByteValue::Serialise(SHORT* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = entry();
    return S_OK;
}

HRESULT ByteValue::Deserialise(SHORT intValue) {
    setEntry(intValue);
    return S_OK;
}

void ByteValue::setEntry(std::int32_t v) {
    // Only bits 8 to 15 decide: 256 (0x0100) and -1 give a don't-care, while 0x0041 gives the
    // concrete byte 0x41.
    if (v & 0xFF00) {
        dontCare_ = true;
        value_ = 0;
    } else {
        dontCare_ = false;
        value_ = static_cast<BYTE>(v & 0xFF);
    }
}

ComPtr<ByteValue> ByteValue::fromEntry(Entry e) {
    auto bv = create();
    bv->setEntry(e);
    return bv;
}

std::optional<Entry> entryOf(IByteValue* bv) {
    if (!bv) return std::nullopt;
    SHORT v = 0;
    if (FAILED(bv->Serialise(&v))) return std::nullopt;
    return v;
}

HRESULT makeByteValueArray(const Entry* e, std::size_t k, VARIANT* out) {
    VariantInit(out);
    SAFEARRAY* psa = SafeArrayCreateVectorEx(VT_DISPATCH, 0, static_cast<ULONG>(k), &IID_IByteValue);
    if (!psa) return E_OUTOFMEMORY;
    auto** items = static_cast<IDispatch**>(psa->pvData);
    try {
        // detach gives up the local reference without releasing it, so the array slot owns the
        // object from here on.
        for (std::size_t i = 0; i < k; ++i) items[i] = static_cast<IByteValue*>(ByteValue::fromEntry(e[i]).detach());
    } catch (const std::bad_alloc&) {
        SafeArrayDestroy(psa);
        return E_OUTOFMEMORY;
    }
    // Set last, so a failed call leaves the VT_EMPTY written by VariantInit.
    out->vt = VT_ARRAY | VT_DISPATCH;
    out->parray = psa;
    return S_OK;
}

}  // namespace sigcat
