// The component server frame: process-wide counts, the class objects and the
// exported DllGetClassObject / DllCanUnloadNow.

#include "Classes.h"

namespace sigcat {

std::atomic<long>& objectCount() {
    static std::atomic<long> count{0};
    return count;
}

std::atomic<long>& lockCount() {
    static std::atomic<long> count{0};
    return count;
}

std::atomic<LONG>& sharedSectorSize() {
    static std::atomic<LONG> size{0};  // 0 while no FileSignature has been created
    return size;
}

std::atomic<std::uint64_t>& catalogueGeneration() {
    static std::atomic<std::uint64_t> generation{1};
    return generation;
}

namespace {

// One class object per class, living as long as the server; its reference
// count does not keep the server loaded (LockServer does).
template <class T>
class ClassFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        T* object = new (std::nothrow) T();
        if (!object) return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(riid, ppvObject);
        object->Release();  // the caller's reference (if any) keeps it alive
        return hr;
    }

    HRESULT LockServer(BOOL fLock) override {
        if (fLock) lockCount().fetch_add(1);
        else lockCount().fetch_sub(1);
        return S_OK;
    }
};

template <class T>
IClassFactory* factory() {
    static ClassFactory<T> instance;
    return &instance;
}

IClassFactory* factoryFor(REFCLSID clsid) {
    if (clsid == CLSID_ByteValue) return factory<ByteValue>();
    if (clsid == CLSID_FileContent) return factory<FileContent>();
    if (clsid == CLSID_FileSignature) return factory<FileSignature>();
    if (clsid == CLSID_SupportedFileType) return factory<SupportedFileType>();
    if (clsid == CLSID_SupportedFileTypes) return factory<SupportedFileTypes>();
    if (clsid == CLSID_ExtraLong) return factory<ExtraLong>();
    if (clsid == CLSID_LargeFile) return factory<LargeFile>();
    return nullptr;
}

}  // namespace

}  // namespace sigcat

// The exports are defined at file scope, in the layer's names.
using namespace sigcat;

extern "C" SIGCAT_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* f = sigcat::factoryFor(rclsid);
    if (!f) return CLASS_E_CLASSNOTAVAILABLE;
    return f->QueryInterface(riid, ppv);
}

extern "C" SIGCAT_EXPORT HRESULT DllCanUnloadNow() {
    return (sigcat::objectCount().load() == 0 && sigcat::lockCount().load() == 0) ? S_OK : S_FALSE;
}
