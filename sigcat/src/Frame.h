#pragma once
// The component frame shared by the seven classes: reference counting, the
// server's object and lock counts, the IDispatch half (no type information),
// and the process-wide values of the server.

#include <sigcat/ComUtil.h>
#include <sigcat/Interfaces.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace sigcat {

// Objects alive and LockServer locks; DllCanUnloadNow reads both.
std::atomic<long>& objectCount();
std::atomic<long>& lockCount();

// The shared sector size of the process: 0 when the server is loaded, set to
// 512 whenever a FileSignature is created, read and written through
// ISupportedFileTypes.SectorSize, used by every MatchesEnd.
std::atomic<LONG>& sharedSectorSize();

// Bumped by every change that can alter which start sequences a catalogue
// holds (a signature's start sequence, a type's signature list, a set's
// items). A catalogue rebuilds its start-byte dispatch table when it differs
// from the value the table was built at.
std::atomic<std::uint64_t>& catalogueGeneration();
inline void catalogueChanged() { catalogueGeneration().fetch_add(1, std::memory_order_relaxed); }

// Runs body and turns an escaping allocation failure into E_OUTOFMEMORY, so
// no exception ever crosses an interface boundary.
template <class F>
HRESULT guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

template <class Derived, class Itf>
class ComObject : public Itf {
public:
    ComObject() { objectCount().fetch_add(1); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() { objectCount().fetch_sub(1); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == Itf::iid()) {
            *ppv = static_cast<Itf*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Plain counts: an object is used by one thread at a time.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG r = --refs_;
        if (r == 0) delete static_cast<Derived*>(this);
        return r;
    }

    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo) *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // A new object with one reference held by the returned pointer.
    static ComPtr<Derived> create() { return ComPtr<Derived>::attach(new Derived()); }

private:
    ULONG refs_ = 1;
};

inline bool isTrue(VARIANT_BOOL v) { return v != 0; }

}  // namespace sigcat
