// Reads arbitrary bytes as a catalogue record (SupportedFileTypes.Deserialise,
// with EditMode from the first byte) and checks that what was read writes
// back to a record that reads and writes the same again; then searches the
// input for starts and ends with what was loaded.

#include <sigcat/sigcat.h>

#include <cstdint>
#include <cstdlib>

using namespace sigcat;

namespace {

ComPtr<ISupportedFileTypes> newCatalogue(bool editMode) {
    static IClassFactory* factory = [] {
        IClassFactory* f = nullptr;
        if (FAILED(DllGetClassObject(CLSID_SupportedFileTypes, IID_IClassFactory, reinterpret_cast<void**>(&f))))
            std::abort();
        return f;
    }();
    ComPtr<ISupportedFileTypes> types;
    if (FAILED(factory->CreateInstance(nullptr, IID_ISupportedFileTypes, types.putVoid()))) std::abort();
    types->put_EditMode(editMode ? VARIANT_TRUE : VARIANT_FALSE);
    return types;
}

std::vector<std::uint8_t> serialise(ISupportedFileTypes* types) {
    Variant v;
    if (FAILED(types->Serialise(v.put()))) std::abort();
    return bytesOf(v.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool editMode = data[0] & 1;
    // An exactly sized copy, so a read past the end is caught.
    std::vector<std::uint8_t> input(data + 1, data + size);
    ByteArrayView view(input);

    auto types = newCatalogue(editMode);
    LONG pos = 0;
    VARIANT_BOOL done = VARIANT_FALSE;
    if (FAILED(types->Deserialise(view.variant(), &pos, &done))) std::abort();
    LONG count = -1;
    types->get_ItemCount(&count);
    if (!done) {
        if (pos != 0 || count != 0) std::abort();  // a failed read leaves an empty set
        return 0;
    }
    if (pos < 2 || pos > static_cast<LONG>(input.size())) std::abort();

    const auto first = serialise(types.get());
    auto again = newCatalogue(editMode);
    ByteArrayView firstView(first);
    LONG pos2 = 0;
    VARIANT_BOOL done2 = VARIANT_FALSE;
    again->Deserialise(firstView.variant(), &pos2, &done2);
    if (!done2 || pos2 != static_cast<LONG>(first.size()) || serialise(again.get()) != first) std::abort();

    // Search the input with the loaded catalogue.
    types->put_SectorSize(input.empty() ? 1 : static_cast<LONG>(input[0] % 64));
    for (LONG at = -1; at <= static_cast<LONG>(input.size()) + 1; at += 7) {
        ComPtr<IFileSignature> sig;
        BStr ext;
        VARIANT_BOOL m = VARIANT_FALSE;
        if (FAILED(types->FindMatchingStart(view.variant(), at, sig.inOut(), ext.inOut(), &m))) std::abort();
        if (m && sig) {
            LONG end = -1;
            VARIANT_BOOL e = VARIANT_FALSE;
            sig->MatchesEnd(view.variant(), at, 0, &end, &e);
            sig->MatchesContent(view.variant(), at, 0, &e);
        }
    }
    return 0;
}
