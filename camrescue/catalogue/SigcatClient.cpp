/*
 * Turns a class identifier into a live object: the registry gives a library path, the library is
 * loaded, its class factory is fetched and the factory creates the instance. Creating,
 * registering, unregistering and the unload question all find their entry point through one table
 * of loaded modules, so a path opened once is not opened again. A failed load or a lacking entry
 * point is thrown, not returned.
 */
#include "camrescue/catalogue/SigcatClient.h"

#include "camrescue/platform/RegistryStore.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <mutex>

// The catalogue library's component types.
using namespace sigcat;

namespace camrescue {

namespace {

std::string hex32(HRESULT hr) {
    // The prefix, eight digits and the closing null take 11 of the 16 bytes. The cast prints a
    // negative code as its bit pattern: -2147467259 becomes 0x80004005.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

RaisedError sigcatError(const std::string& description) {
    return RaisedError(errnum::CannotCreateObject, kSigcatErrorSource, description);
}

// Loaded server modules by path; they stay loaded for the life of the process
// (objects and class objects of theirs may be alive anywhere).
void* loadModule(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, void*> modules;
    // Held across dlopen too, so two threads asking for one path cannot both load it. A failed
    // load leaves no entry and is tried again on the next call.
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = modules.find(path); it != modules.end()) return it->second;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw sigcatError("Cannot load the file type component " + path + (why ? std::string(": ") + why : ""));
    }
    modules[path] = handle;
    return handle;
}

template <class Fn>
Fn entryPoint(const std::string& path, const char* name) {
    void* sym = ::dlsym(loadModule(path), name);
    if (!sym) throw sigcatError("The file type component " + path + " has no entry point " + name);
    return reinterpret_cast<Fn>(sym);
}

}  // namespace

std::string sigcatModulePath(const CLSID& clsid) {
    const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\" + sigcat::guidToString(clsid) + "\\InprocServer32";
    // A registration whose library is gone (a build folder since removed)
    // does not count: the system-wide one, a package's, is used instead.
    const std::optional<std::string> own = registry::getValue(key, "");
    std::error_code ec;
    // This overload of exists reports through ec instead of throwing: a path that cannot be
    // checked counts as absent, and the system-wide entry gets its turn.
    if (own && !own->empty() && std::filesystem::exists(*own, ec)) return *own;
    if (const std::optional<std::string> system = registry::getSystemValue(key, "");
        system && !system->empty() && std::filesystem::exists(*system, ec))
        return *system;
    // Reached when neither entry names an existing file. A stale own path is still returned, so
    // the load error can name it; with no own value the result is empty.
    return own.value_or(std::string());
}

void* createSigcatObjectFromModuleRaw(const std::string& modulePath, const CLSID& clsid, const IID& iid) {
    auto getClassObject = entryPoint<PFN_DllGetClassObject>(modulePath, "DllGetClassObject");
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(clsid, IID_IClassFactory, factory.putVoid());
    // A success code with no factory behind it counts as a failure too.
    if (FAILED(hr) || !factory)
        throw sigcatError("The file type component " + modulePath + " does not offer the class " +
                          sigcat::guidToString(clsid) + " (" + hex32(hr) + ")");
    void* object = nullptr;
    hr = factory->CreateInstance(nullptr, iid, &object);
    if (FAILED(hr) || !object)
        throw sigcatError("The file type component cannot create the object " + sigcat::guidToString(clsid) + " (" +
                          hex32(hr) + ")");
    // This reference passes to the caller; the factory's own is dropped as its ComPtr goes out of
    // scope.
    return object;
}

void* createSigcatObjectRaw(const CLSID& clsid, const IID& iid) {
    const std::string path = sigcatModulePath(clsid);
    if (path.empty())
        throw sigcatError("The file type component is not registered (class " + sigcat::guidToString(clsid) + ")");
    return createSigcatObjectFromModuleRaw(path, clsid, iid);
}

void registerSigcat(const std::string& modulePath) {
    const HRESULT hr = entryPoint<PFN_DllRegisterServer>(modulePath, "DllRegisterServer")();
    if (FAILED(hr)) throw sigcatError("Registering the file type component " + modulePath + " failed (" + hex32(hr) + ")");
}

void unregisterSigcat(const std::string& modulePath) {
    const HRESULT hr = entryPoint<PFN_DllUnregisterServer>(modulePath, "DllUnregisterServer")();
    if (FAILED(hr))
        throw sigcatError("Unregistering the file type component " + modulePath + " failed (" + hex32(hr) + ")");
}

HRESULT sigcatCanUnloadNow(const std::string& modulePath) {
    return entryPoint<PFN_DllCanUnloadNow>(modulePath, "DllCanUnloadNow")();
}

}  // namespace camrescue
