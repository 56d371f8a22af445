// sigcat-catalogue: builds the binary file type catalogue from its readable
// source, and prints a catalogue file back as that source.
//
//   sigcat-catalogue build SOURCE.txt OUT.kqz
//   sigcat-catalogue print FILE.kqz
//
// Both go through the catalogue classes: build reads the composed record with
// SupportedFileTypes.Deserialise (EditMode on, so every type is kept) and
// writes it with SaveToFile; print loads with LoadFromFile and formats what
// Serialise gives back. Printing a file and building the text again gives
// the same bytes.

#include "CatalogueText.h"

#include <sigcat/sigcat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace sigcat;

ComPtr<ISupportedFileTypes> newCatalogue() {
    ComPtr<IClassFactory> factory;
    if (FAILED(DllGetClassObject(CLSID_SupportedFileTypes, IID_IClassFactory, factory.putVoid()))) return {};
    ComPtr<ISupportedFileTypes> types;
    if (FAILED(factory->CreateInstance(nullptr, IID_ISupportedFileTypes, types.putVoid()))) return {};
    types->put_EditMode(VARIANT_TRUE);
    return types;
}

int usage() {
    std::cerr << "usage: sigcat-catalogue build SOURCE.txt OUT.kqz\n"
                 "       sigcat-catalogue print FILE.kqz\n";
    return 2;
}

int build(const std::string& source, const std::string& target) {
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << "sigcat-catalogue: cannot read " << source << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    catalogue::Catalogue cat;
    std::string error;
    if (!catalogue::parseText(text.str(), cat, error)) {
        std::cerr << source << ": " << error << "\n";
        return 1;
    }
    const auto record = catalogue::toRecord(cat);
    auto types = newCatalogue();
    if (!types) {
        std::cerr << "sigcat-catalogue: cannot create the catalogue object\n";
        return 1;
    }
    ByteArrayView view(record);
    LONG pos = 0;
    VARIANT_BOOL done = VARIANT_FALSE;
    if (FAILED(types->Deserialise(view.variant(), &pos, &done)) || !done ||
        pos != static_cast<LONG>(record.size())) {
        std::cerr << source << ": the catalogue does not read back\n";
        return 1;
    }
    Variant again;
    if (FAILED(types->Serialise(again.put())) || bytesOf(again.get()) != record) {
        std::cerr << source << ": the catalogue does not read back as written\n";
        return 1;
    }
    VARIANT_BOOL saved = VARIANT_FALSE;
    BStr name = BStr::fromUtf8(target);
    if (FAILED(types->SaveToFile(name.get(), &saved)) || !saved) {
        std::cerr << "sigcat-catalogue: cannot write " << target << "\n";
        return 1;
    }
    return 0;
}

int print(const std::string& file) {
    auto types = newCatalogue();
    if (!types) {
        std::cerr << "sigcat-catalogue: cannot create the catalogue object\n";
        return 1;
    }
    VARIANT_BOOL loaded = VARIANT_FALSE;
    BStr name = BStr::fromUtf8(file);
    if (FAILED(types->LoadFromFile(name.get(), &loaded)) || !loaded) {
        std::cerr << "sigcat-catalogue: " << file << " cannot be read as a file type catalogue\n";
        return 1;
    }
    Variant bytes;
    catalogue::Catalogue cat;
    std::string error;
    if (FAILED(types->Serialise(bytes.put())) || !catalogue::fromRecord(bytesOf(bytes.get()), cat, error)) {
        std::cerr << "sigcat-catalogue: " << file << ": " << error << "\n";
        return 1;
    }
    std::cout << catalogue::formatText(cat);
    return std::cout.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "build" && argc == 4) return build(argv[2], argv[3]);
    if (cmd == "print" && argc == 3) return print(argv[2]);
    return usage();
}
