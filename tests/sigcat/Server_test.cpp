// The component frame: class objects, interfaces, the unload rule, and the
// registration entries in the registry store; creating objects by class
// identifier from the program side.

#include "SigcatTestSupport.h"

#include "camrescue/platform/RegistryStore.h"

#include <dlfcn.h>

using namespace camrescue;
using namespace camrescue::test;

namespace {

// Checks the library as a component server, from its exported entry point up to the client helpers
// that find it through the registry store. getClassObject supplies the raw export for the tests
// that work with class factories, while the others go through the createSigcatObject family. The
// unload test reads a state shared by the whole process, so it relies on every earlier test having
// released its objects and locks. The registration tests point CAMRESCUE_REGISTRY at a temporary
// directory before they touch the store.
PFN_DllGetClassObject getClassObject() {
    make<IExtraLong>(CLSID_ExtraLong);  // makes sure the library is loaded
    // With RTLD_NOLOAD, dlopen gives a handle only for a library that is already loaded, so the
    // export comes from the same copy that the client helpers use.
    void* h = ::dlopen(sigcatModule().c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr);
    return reinterpret_cast<PFN_DllGetClassObject>(::dlsym(h, "DllGetClassObject"));
}

const std::string kRoot = "HKEY_CLASSES_ROOT\\";

}  // namespace

TEST(Server, ClassObjectsCreateWorkingObjects) {
    auto get = getClassObject();
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(get(CLSID_SupportedFileTypes, IID_IClassFactory, factory.putVoid()), S_OK);
    ComPtr<ISupportedFileTypes> types;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ISupportedFileTypes, types.putVoid()), S_OK);
    LONG n = -1;
    EXPECT_EQ(types->get_ItemCount(&n), S_OK);
    EXPECT_EQ(n, 0);

    // Starts as a non-null dummy, so the null check below proves that the failed call cleared the
    // pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(get(IID_IByteValue, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    // A non-null outer object asks for aggregation, which the factory refuses whatever interface
    // is wanted.
    EXPECT_EQ(factory->CreateInstance(types.get(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IFileContent, &p), E_NOINTERFACE);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

TEST(Server, ObjectsAnswerForTheirOwnInterfacesOnly) {
    const struct {
        CLSID clsid;
        IID iid;
    } classes[] = {{CLSID_ByteValue, IID_IByteValue},         {CLSID_FileContent, IID_IFileContent},
                   {CLSID_FileSignature, IID_IFileSignature}, {CLSID_SupportedFileType, IID_ISupportedFileType},
                   {CLSID_SupportedFileTypes, IID_ISupportedFileTypes}, {CLSID_ExtraLong, IID_IExtraLong},
                   {CLSID_LargeFile, IID_ILargeFile}};
    // Every class is asked for every interface in the table: 7 times 7 queries, of which just the
    // 7 on the diagonal may succeed. A new class needs a row here to be covered.
    for (const auto& c : classes) {
        auto obj = createSigcatObjectFromModule<IUnknown>(sigcatModule(), c.clsid);
        ASSERT_TRUE(obj);
        for (const auto& other : classes) {
            ComPtr<IUnknown> q;
            const HRESULT hr = obj->QueryInterface(other.iid, q.putVoid());
            EXPECT_EQ(hr, other.iid == c.iid ? S_OK : E_NOINTERFACE);
        }
        ComPtr<IDispatch> disp;
        ASSERT_EQ(obj->QueryInterface(IID_IDispatch, disp.putVoid()), S_OK);
        UINT count = 9;
        EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 0u);  // no type library is built
        EXPECT_EQ(disp->Invoke(1, GUID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    }
}

TEST(Server, CanUnloadOnlyWithoutObjectsOrLocks) {
    EXPECT_EQ(sigcatCanUnloadNow(sigcatModule()), S_OK);
    {
        auto x = make<IExtraLong>(CLSID_ExtraLong);
        EXPECT_EQ(sigcatCanUnloadNow(sigcatModule()), S_FALSE);
    }
    // The block above has ended and released x, so the object count is back to where it started.
    EXPECT_EQ(sigcatCanUnloadNow(sigcatModule()), S_OK);
    auto get = getClassObject();
    ComPtr<IClassFactory> factory;
    get(CLSID_LargeFile, IID_IClassFactory, factory.putVoid());
    factory->LockServer(1);
    EXPECT_EQ(sigcatCanUnloadNow(sigcatModule()), S_FALSE);
    factory->LockServer(0);
    // The factory pointer is still held here, yet S_OK is expected: holding a class object does
    // not block unloading, while a lock or a created object does.
    EXPECT_EQ(sigcatCanUnloadNow(sigcatModule()), S_OK);
}

TEST(Server, RegistrationWritesAndRemovesTheClassEntries) {
    TempDir dir;
    // Locals are destroyed in reverse order, so this setting goes before the directory it points
    // into.
    ScopedEnv store("CAMRESCUE_REGISTRY", (dir / "registry").string().c_str());
    registerSigcat(sigcatModule());

    const std::string clsid = sigcat::guidToString(CLSID_SupportedFileTypes);
    // The name without a version leads through CurVer to the versioned name, whose CLSID key leads
    // to the class entry checked below.
    EXPECT_EQ(registry::getValue(kRoot + "sigcat.SupportedFileTypes\\CurVer", ""), "sigcat.SupportedFileTypes.1");
    EXPECT_EQ(registry::getValue(kRoot + "sigcat.SupportedFileTypes.1\\CLSID", ""), clsid);
    EXPECT_EQ(registry::getValue(kRoot + "sigcat.SupportedFileTypes", ""), "SupportedFileTypes Class");
    const std::string key = kRoot + "CLSID\\" + clsid;
    EXPECT_EQ(registry::getValue(key, ""), "SupportedFileTypes Class");
    EXPECT_EQ(registry::getValue(key, "AppID"), "{B1075EEA-CBF4-47E7-AC43-8893E03057C5}");
    EXPECT_EQ(registry::getValue(key + "\\ProgID", ""), "sigcat.SupportedFileTypes.1");
    EXPECT_EQ(registry::getValue(key + "\\VersionIndependentProgID", ""), "sigcat.SupportedFileTypes");
    EXPECT_TRUE(registry::keyExists(key + "\\Programmable"));
    EXPECT_EQ(registry::getValue(key + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(registry::getValue(key + "\\TypeLib", ""), "{965BF1EF-6430-4C4A-A411-5BC99146519D}");
    EXPECT_EQ(registry::getValue(kRoot + "AppID\\{B1075EEA-CBF4-47E7-AC43-8893E03057C5}", ""), "sigcat");
    EXPECT_EQ(registry::getValue(kRoot + "AppID\\sigcat.DLL", "AppID"), "{B1075EEA-CBF4-47E7-AC43-8893E03057C5}");
    const std::string module = sigcatModulePath(CLSID_SupportedFileTypes);
    EXPECT_TRUE(std::filesystem::path(module).is_absolute()) << module;
    // Compares the files themselves and not the path text, so a different spelling of the same
    // path still passes.
    EXPECT_TRUE(std::filesystem::equivalent(module, sigcatModule()));

    // The class key is replaced whole on registration.
    registry::createKey(key + "\\Stale");
    registerSigcat(sigcatModule());
    EXPECT_FALSE(registry::keyExists(key + "\\Stale"));

    // Created by class identifier through the store.
    auto types = createSigcatObject<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    EXPECT_TRUE(types);

    unregisterSigcat(sigcatModule());
    EXPECT_FALSE(registry::keyExists(key));
    EXPECT_FALSE(registry::keyExists(kRoot + "sigcat.SupportedFileTypes"));
    EXPECT_FALSE(registry::keyExists(kRoot + "AppID\\sigcat.DLL"));
    // Unregistering removes the server's own entries but leaves the AppID and CLSID parent keys,
    // under which other components also register.
    EXPECT_TRUE(registry::keyExists(kRoot + "AppID"));
    EXPECT_TRUE(registry::keyExists(kRoot + "CLSID"));
}

TEST(Server, MissingOrUnregisteredServerIsACleanError) {
    TempDir dir;
    ScopedEnv store("CAMRESCUE_REGISTRY", (dir / "registry").string().c_str());
    try {
        // The store is still empty, so the lookup of the class identifier fails before there is a
        // path to load.
        createSigcatObject<ISupportedFileTypes>(CLSID_SupportedFileTypes);
        FAIL() << "expected an error";
    } catch (const RaisedError& e) {
        EXPECT_EQ(e.number(), errnum::CannotCreateObject);
        EXPECT_EQ(e.source(), "sigcat");
    }
    // Registered, but the file is gone.
    const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\" + sigcat::guidToString(CLSID_SupportedFileTypes) +
                            "\\InprocServer32";
    // The entry is written by hand because registerSigcat needs a real library. The lookup now
    // succeeds and the failure moves on to loading the file, which was never created in dir.
    registry::createKey(key);
    registry::setValue(key, "", (dir / "libsigcat.so").string());
    EXPECT_THROW(createSigcatObject<ISupportedFileTypes>(CLSID_SupportedFileTypes), RaisedError);
    EXPECT_THROW(registerSigcat((dir / "nothing.so").string()), RaisedError);
}
