// MatchesEnd, MatchesStart and MatchesContent of a signature read from the
// input (entries kept exactly as read, so any 16-bit value occurs) over the
// rest of the input, with a sector size, start and offset from the input.
// Every byte looked at must lie inside the buffer (an exactly sized copy).

#include <sigcat/LittleEndianReader.h>
#include <sigcat/sigcat.h>

#include <cstdint>
#include <cstdlib>

using namespace sigcat;

namespace {

template <class T>
ComPtr<T> create(const CLSID& clsid) {
    ComPtr<IClassFactory> factory;
    if (FAILED(DllGetClassObject(clsid, IID_IClassFactory, factory.putVoid()))) std::abort();
    ComPtr<T> obj;
    if (FAILED(factory->CreateInstance(nullptr, T::iid(), obj.putVoid()))) std::abort();
    return obj;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> input(data, data + size);
    ByteArrayView inputView(input);
    auto sig = create<IFileSignature>(CLSID_FileSignature);
    LONG pos = 0;
    VARIANT_BOOL done = VARIANT_FALSE;
    if (FAILED(sig->Deserialise(inputView.variant(), &pos, &done))) std::abort();
    if (!done) pos = 0;  // then a reset signature over the whole input

    // Ten parameter bytes after the record: start (4), offset (4), sector size (2).
    LittleEndianReader r(input);
    r.seek(static_cast<std::size_t>(pos));
    const LONG startParam = r.readI32();
    const LONG offset = r.readI32();
    const std::int16_t sector = r.readI16();
    const std::size_t bufferAt = std::min(input.size(), static_cast<std::size_t>(pos) + 10);
    std::vector<std::uint8_t> buffer(input.begin() + static_cast<std::ptrdiff_t>(bufferAt), input.end());
    ByteArrayView view(buffer);
    const LONG n = static_cast<LONG>(buffer.size());
    // Keep the start near the buffer most of the time, but allow any value.
    const LONG start = (startParam & 0x40000000) ? startParam : (n ? std::abs(startParam % (n + 2)) - 1 : startParam % 3);

    auto types = create<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    types->put_SectorSize(sector);

    LONG endPoint = -12345;
    VARIANT_BOOL match = VARIANT_FALSE;
    if (FAILED(sig->MatchesEnd(view.variant(), start, offset, &endPoint, &match))) std::abort();
    BYTE ends = 0;
    sig->get_EndSequenceCount(&ends);
    VARIANT_BOOL fixed = VARIANT_FALSE;
    sig->get_FixedLength(&fixed);
    if (match && !fixed && (endPoint < start || endPoint >= n)) std::abort();  // an end point inside the buffer
    if (match && !fixed && ends == 0) std::abort();

    VARIANT_BOOL m = VARIANT_FALSE;
    if (FAILED(sig->MatchesStart(view.variant(), start, &m))) std::abort();
    if (FAILED(sig->MatchesContent(view.variant(), start, offset, &m))) std::abort();
    return 0;
}
