#pragma once
// Creating objects of the catalogue server (libsigcat.so) by class identifier.
//
// The program does not link the server. createSigcatObject looks up
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 in the registry store, loads
// that module (once per process; it stays loaded), asks its DllGetClassObject
// for the class object and creates the instance:
//
//   auto types = camrescue::createSigcatObject<ISupportedFileTypes>(CLSID_SupportedFileTypes);
//   types->put_EditMode(VARIANT_FALSE);
//
// A missing or unregistered server, or a class it cannot create, raises a
// RaisedError (number 429, source "sigcat"); the caller reports it.
//
// registerSigcat(path) loads the server file at path and calls its
// DllRegisterServer, which writes the class entries (with that path) into the
// registry store in force ($CAMRESCUE_REGISTRY for tests). It is what
// `camrescue-cli install` and tests use.

#include <sigcat/sigcat.h>

#include "camrescue/platform/RaisedError.h"

#include <string>

namespace camrescue {

using sigcat::BStr;
using sigcat::ByteArrayView;
using sigcat::ComPtr;

namespace errnum {
constexpr long CannotCreateObject = 429;  // the component cannot create the object
}

// The source text of errors raised here.
inline constexpr const char* kSigcatErrorSource = "sigcat";

// The module registered for clsid (InprocServer32 default value), or "" when
// the class is not registered.
std::string sigcatModulePath(const sigcat::CLSID& clsid);

// Creates an object of class clsid and returns its interface iid (a new
// reference the caller releases). Raises RaisedError on any failure.
void* createSigcatObjectRaw(const sigcat::CLSID& clsid, const sigcat::IID& iid);

template <class T>
ComPtr<T> createSigcatObject(const sigcat::CLSID& clsid) {
    return ComPtr<T>::attach(static_cast<T*>(createSigcatObjectRaw(clsid, T::iid())));
}

// Creates an object straight from a server file, without the registry
// (tests and tools). Raises RaisedError on any failure.
void* createSigcatObjectFromModuleRaw(const std::string& modulePath, const sigcat::CLSID& clsid,
                                      const sigcat::IID& iid);

template <class T>
ComPtr<T> createSigcatObjectFromModule(const std::string& modulePath, const sigcat::CLSID& clsid) {
    return ComPtr<T>::attach(static_cast<T*>(createSigcatObjectFromModuleRaw(modulePath, clsid, T::iid())));
}

// Loads the server at modulePath and calls DllRegisterServer /
// DllUnregisterServer. Raises RaisedError when the file cannot be loaded, has
// no such entry point, or the entry point fails.
void registerSigcat(const std::string& modulePath);
void unregisterSigcat(const std::string& modulePath);

// DllCanUnloadNow of the loaded server at modulePath (S_OK: no objects left).
sigcat::HRESULT sigcatCanUnloadNow(const std::string& modulePath);

}  // namespace camrescue
