// DllRegisterServer / DllUnregisterServer: the server's entries in the
// registry store (ProgIDs, CLSID\{...} with InprocServer32 naming this
// module's file, the AppID). No type library is built, so none is registered.

#include "Classes.h"

#include "camrescue/platform/RegistryStore.h"

#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace sigcat {

namespace {

namespace reg = camrescue::registry;

// Writes and removes the registry entries through which COM finds this module's classes.
// Registration resolves the path of the loaded module, writes the AppID entries, then one group of
// ProgID and CLSID keys per row of the class table, stopping at the first failure without undoing
// what is already written. Removal walks the same table but carries on after a failure, and
// reaches the AppID entries only once the class keys are gone. Both exports turn exceptions into
// HRESULTs, so none crosses the C boundary.
const std::string kRoot = "HKEY_CLASSES_ROOT\\";

struct ClassEntry {
    const GUID* clsid;
    const char* name;
};

// Registration and removal both loop over this table, so a row added here is covered by both. The
// name feeds every text form: "LargeFile" gives sigcat.LargeFile.1, sigcat.LargeFile and
// "LargeFile Class". A class also needs its line in factoryFor, or it is registered but cannot be
// created.
const ClassEntry kClasses[] = {
    {&CLSID_ByteValue, "ByteValue"},
    {&CLSID_FileContent, "FileContent"},
    {&CLSID_FileSignature, "FileSignature"},
    {&CLSID_SupportedFileType, "SupportedFileType"},
    {&CLSID_SupportedFileTypes, "SupportedFileTypes"},
    {&CLSID_ExtraLong, "ExtraLong"},
    {&CLSID_LargeFile, "LargeFile"},
};

// The full path of the file this code was loaded from.
std::string modulePath() {
    // dladdr looks up the address of this very function, so it reports the shared library holding
    // it and not the host program.
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&modulePath), &info) || !info.dli_fname || !*info.dli_fname) return {};
    std::error_code ec;
    auto p = std::filesystem::absolute(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : p.lexically_normal().string();
}

bool keyWithDefault(const std::string& key, const std::string& value) {
    return reg::createKey(key) && reg::setValue(key, "", value);
}

bool registerClass(const ClassEntry& c, const std::string& module) {
    const std::string clsid = guidToString(*c.clsid);
    const std::string progId = std::string("sigcat.") + c.name + ".1";
    const std::string versionIndependent = std::string("sigcat.") + c.name;
    const std::string regName = std::string(c.name) + " Class";
    const std::string clsidKey = kRoot + "CLSID\\" + clsid;

    bool ok = keyWithDefault(kRoot + progId, regName) && keyWithDefault(kRoot + progId + "\\CLSID", clsid);
    ok = ok && keyWithDefault(kRoot + versionIndependent, regName) &&
         keyWithDefault(kRoot + versionIndependent + "\\CLSID", clsid) &&
         keyWithDefault(kRoot + versionIndependent + "\\CurVer", progId);
    // The class key is replaced whole.
    if (ok && reg::keyExists(clsidKey)) ok = reg::deleteKeyTree(clsidKey);
    // The old class key is already deleted here, so a failing write leaves the class partly
    // registered until the next run.
    ok = ok && keyWithDefault(clsidKey, regName) && keyWithDefault(clsidKey + "\\ProgID", progId) &&
         keyWithDefault(clsidKey + "\\VersionIndependentProgID", versionIndependent) &&
         reg::createKey(clsidKey + "\\Programmable") && keyWithDefault(clsidKey + "\\InprocServer32", module) &&
         reg::setValue(clsidKey + "\\InprocServer32", "ThreadingModel", "Both") &&
         keyWithDefault(clsidKey + "\\TypeLib", guidToString(LIBID_sigcat)) &&
         reg::setValue(clsidKey, "AppID", guidToString(APPID_sigcat));
    return ok;
}

// A key that is already absent counts as removed, so unregistering twice succeeds. The result
// rests on whether the key is gone afterwards, not on what the delete call returned.
bool removeKey(const std::string& key) {
    if (!reg::keyExists(key)) return true;
    reg::deleteKeyTree(key);
    return !reg::keyExists(key);
}

}  // namespace

}  // namespace sigcat

// The exports are defined at file scope, in the layer's names.
using namespace sigcat;

extern "C" SIGCAT_EXPORT HRESULT DllRegisterServer() {
    using namespace sigcat;
    try {
        const std::string module = modulePath();
        if (module.empty()) return SELFREG_E_CLASS;
        const std::string appId = guidToString(APPID_sigcat);
        if (!keyWithDefault(kRoot + "AppID\\" + appId, "sigcat")) return REGDB_E_WRITEREGDB;
        if (!reg::createKey(kRoot + "AppID\\sigcat.DLL") || !reg::setValue(kRoot + "AppID\\sigcat.DLL", "AppID", appId))
            return REGDB_E_WRITEREGDB;
        for (const auto& c : kClasses)
            if (!registerClass(c, module)) return SELFREG_E_CLASS;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

extern "C" SIGCAT_EXPORT HRESULT DllUnregisterServer() {
    using namespace sigcat;
    try {
        bool ok = true;
        for (const auto& c : kClasses) {
            const std::string progId = std::string("sigcat.") + c.name + ".1";
            const std::string versionIndependent = std::string("sigcat.") + c.name;
            // removeKey stands left of && so that it runs even when an earlier removal failed.
            ok = removeKey(kRoot + progId) && ok;
            ok = removeKey(kRoot + versionIndependent) && ok;
            ok = removeKey(kRoot + "CLSID\\" + guidToString(*c.clsid)) && ok;
        }
        // The class keys refer to the AppID, so its entries stay while any class key could not be
        // removed.
        if (!ok) return SELFREG_E_CLASS;
        // The AppID entries go; the AppID key itself stays.
        if (!removeKey(kRoot + "AppID\\" + guidToString(APPID_sigcat)) || !removeKey(kRoot + "AppID\\sigcat.DLL"))
            return REGDB_E_WRITEREGDB;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
