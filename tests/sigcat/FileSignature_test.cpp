// FileSignature: start, content and end matching (with the sector tail
// check), identity of contents and end sequences, capacities.

#include "SigcatTestSupport.h"

#include <sigcat/LittleEndianReader.h>

using namespace camrescue;
using namespace camrescue::test;

namespace {

struct Match {
    HRESULT hr;
    bool match;
    LONG endPoint;
};

// The buffer is passed exactly sized, so a read past it is caught by the
// sanitizer build.
Match matchesStart(IFileSignature* s, const std::vector<std::uint8_t>& buf, LONG at) {
    ByteArrayView view(buf);
    VARIANT_BOOL m = VARIANT_TRUE;
    HRESULT hr = s->MatchesStart(view.variant(), at, &m);
    return {hr, m != 0, 0};
}

Match matchesEnd(IFileSignature* s, const std::vector<std::uint8_t>& buf, LONG at, LONG offset) {
    ByteArrayView view(buf);
    VARIANT_BOOL m = VARIANT_TRUE;
    LONG end = -7;
    HRESULT hr = s->MatchesEnd(view.variant(), at, offset, &end, &m);
    return {hr, m != 0, end};
}

Match matchesContent(IFileSignature* s, const std::vector<std::uint8_t>& buf, LONG lowLim, LONG offset) {
    ByteArrayView view(buf);
    VARIANT_BOOL m = VARIANT_TRUE;
    HRESULT hr = s->MatchesContent(view.variant(), lowLim, offset, &m);
    return {hr, m != 0, 0};
}

void setSectorSize(LONG size) {
    auto types = make<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    types->put_SectorSize(size);
}

LONG sectorSize() {
    auto types = make<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    LONG s = 0;
    types->get_SectorSize(&s);
    return s;
}

// A signature read from a record, so that entries keep any 16-bit value.
ComPtr<IFileSignature> rawSignature(std::vector<std::int16_t> start, std::vector<std::int16_t> end = {}) {
    std::vector<std::uint8_t> rec = {0, 0, 0, 0, 0, static_cast<std::uint8_t>(start.size())};
    auto put16 = [&](std::int16_t v) {
        rec.push_back(static_cast<std::uint8_t>(v & 0xFF));
        rec.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) & 0xFF));
    };
    for (auto e : start) put16(e);
    rec.push_back(0);  // contents
    rec.push_back(end.empty() ? 0 : 1);
    if (!end.empty()) {
        rec.push_back(static_cast<std::uint8_t>(end.size()));
        for (auto e : end) put16(e);
    }
    auto sig = make<IFileSignature>(CLSID_FileSignature);
    ByteArrayView view(rec);
    LONG pos = 0;
    VARIANT_BOOL done = VARIANT_FALSE;
    EXPECT_EQ(sig->Deserialise(view.variant(), &pos, &done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
    return sig;
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> b) { return std::vector<std::uint8_t>(b.begin(), b.end()); }

}  // namespace

TEST(FileSignature, MatchesStartTable) {
    auto jpeg = signature({0xFF, 0xD8, 0xFF});
    auto avi = signature({'R', 'I', 'F', 'F', X, X, X, X, 'A', 'V', 'I'});
    auto empty = signature({});
    struct Case {
        IFileSignature* sig;
        std::vector<std::uint8_t> buf;
        LONG at;
        bool match;
    };
    const Case cases[] = {
        {jpeg.get(), bytes({0xFF, 0xD8, 0xFF, 0xE0}), 0, true},
        {jpeg.get(), bytes({0xFF, 0xD8, 0xFE}), 0, false},
        {jpeg.get(), bytes({0xFF, 0xD8}), 0, false},               // too short
        {jpeg.get(), bytes({0, 0xFF, 0xD8, 0xFF}), 1, true},
        {jpeg.get(), bytes({0xFF, 0xD8, 0xFF}), -1, false},        // before the array
        {jpeg.get(), bytes({0xFF, 0xD8, 0xFF}), 4, false},         // past the array
        {avi.get(), bytes({'R', 'I', 'F', 'F', 1, 2, 3, 4, 'A', 'V', 'I'}), 0, true},
        {avi.get(), bytes({'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V'}), 0, false},
        {empty.get(), bytes({1, 2, 3}), 0, true},
        {empty.get(), bytes({1, 2, 3}), 3, true},                  // up to n
        {empty.get(), bytes({1, 2, 3}), 4, false},
        {empty.get(), bytes({}), 0, true},
    };
    for (const auto& c : cases) {
        auto r = matchesStart(c.sig, c.buf, c.at);
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.match, c.match) << "at " << c.at << " size " << c.buf.size();
    }

    sigcat::Variant notBytes;
    VARIANT_BOOL m = VARIANT_TRUE;
    EXPECT_EQ(jpeg->MatchesStart(notBytes.get(), 0, &m), E_INVALIDARG);
    EXPECT_EQ(m, VARIANT_FALSE);
}

TEST(FileSignature, StoredEntriesAreKeptAsReadAndCompareBySign) {
    // 0x0200 in a start sequence is kept and matches any byte; a negative
    // entry matches no byte.
    auto wide = rawSignature({0xFF, 0x0200});
    BStr s;
    wide->ToString(s.put());
    EXPECT_EQ(s.utf8(), "FFxx");
    EXPECT_TRUE(matchesStart(wide.get(), bytes({0xFF, 0x12}), 0).match);
    auto negative = rawSignature({static_cast<std::int16_t>(0xFFFF)});
    EXPECT_FALSE(matchesStart(negative.get(), bytes({0xFF}), 0).match);
    // Serialise writes them back unchanged.
    auto rec = serialised(wide.get());
    sigcat::LittleEndianReader r(rec);
    EXPECT_EQ(r.u16At(8), 0x0200);
}

TEST(FileSignature, MatchesContentTestsOnlyPositionsInsideTheFileAndBuffer) {
    auto sig = signature({0xFF});
    sig->AddContent(fileContent(8, {0xAA, 0xBB}).get());
    std::vector<std::uint8_t> buf(200, 0);
    buf[108] = 0xAA;
    buf[109] = 0xBB;
    EXPECT_TRUE(matchesContent(sig.get(), buf, 100, 0).match);
    EXPECT_FALSE(matchesContent(sig.get(), buf, 100, 200).match);  // lies before lngLowLim
    EXPECT_FALSE(matchesContent(sig.get(), buf, 195, 0).match);    // position 203 lies past the buffer
    buf[199] = 0xAA;
    EXPECT_FALSE(matchesContent(sig.get(), buf, 191, 0).match);    // the second byte would lie past the end
    EXPECT_FALSE(matchesContent(sig.get(), buf, -5, 0).match);     // position 3 holds 00, not AA
    auto none = signature({0xFF});
    EXPECT_FALSE(matchesContent(none.get(), buf, 100, 0).match);   // no contents: never
}

TEST(FileSignature, MatchesEndWithTheSectorTailCheck) {
    setSectorSize(512);
    auto sig = signature({0xFF, 0xD8}, {{0xFF, 0xD9}});
    std::vector<std::uint8_t> buf(1024, 0);
    buf[100] = 0xFF;
    buf[101] = 0xD9;
    auto r = matchesEnd(sig.get(), buf, 0, 0);
    EXPECT_TRUE(r.match);
    EXPECT_EQ(r.endPoint, 101);

    buf[300] = 0x01;  // the rest of the sector is not empty: not the end
    r = matchesEnd(sig.get(), buf, 0, 0);
    EXPECT_FALSE(r.match);
    EXPECT_EQ(r.endPoint, 101);  // written for the candidate, even though rejected

    buf[400] = 0xFF;
    buf[401] = 0xD9;
    r = matchesEnd(sig.get(), buf, 0, 0);
    EXPECT_TRUE(r.match);
    EXPECT_EQ(r.endPoint, 401);
}

TEST(FileSignature, MatchesEndAtSectorBoundaries) {
    setSectorSize(512);
    auto sig = signature({0xFF, 0xD8}, {{0xFF, 0xD9}});
    std::vector<std::uint8_t> buf(1024, 0x55);
    buf[510] = 0xFF;
    buf[511] = 0xD9;  // the file is a whole number of sectors: whatever follows
    auto r = matchesEnd(sig.get(), buf, 0, 0);
    EXPECT_TRUE(r.match);
    EXPECT_EQ(r.endPoint, 511);

    std::vector<std::uint8_t> across(1024, 0);
    across[511] = 0xFF;
    across[512] = 0xD9;  // crosses the window
    EXPECT_FALSE(matchesEnd(sig.get(), across, 0, 0).match);
    // The next sector's window starts at 512 and does not see the FF either.
    EXPECT_FALSE(matchesEnd(sig.get(), across, 512, 512).match);

    // Sectors count from the file's start: with the file starting 100 bytes
    // before the buffer, an end at buffer index 411 completes its first sector.
    std::vector<std::uint8_t> shifted(1024, 0x55);
    shifted[410] = 0xFF;
    shifted[411] = 0xD9;
    r = matchesEnd(sig.get(), shifted, 0, 100);
    EXPECT_TRUE(r.match);
    EXPECT_EQ(r.endPoint, 411);
}

TEST(FileSignature, MatchesEndFixedLengthAfterEndSequences) {
    setSectorSize(512);
    auto sig = signature({0x01});
    sig->put_FixedLength(VARIANT_TRUE);
    sig->put_FileSize(10000);
    std::vector<std::uint8_t> buf(1024, 0);
    auto r = matchesEnd(sig.get(), buf, 0, 9000);
    EXPECT_TRUE(r.match);
    EXPECT_EQ(r.endPoint, -7);  // untouched
    std::vector<std::uint8_t> small(512, 0);
    EXPECT_FALSE(matchesEnd(sig.get(), small, 0, 9000).match);
    sig->put_FileSize(-1);
    EXPECT_FALSE(matchesEnd(sig.get(), buf, 0, 9000).match);

    auto plain = signature({0x01});
    EXPECT_FALSE(matchesEnd(plain.get(), buf, 0, 0).match);  // neither way to end
}

TEST(FileSignature, MatchesEndEdgeCasesReadNothingOutsideTheBuffer) {
    setSectorSize(512);
    auto sig = signature({0x01}, {{0xFF, 0xD9}});
    // End sequence longer than what is left after lngStartAt, and an empty window.
    EXPECT_FALSE(matchesEnd(sig.get(), bytes({0xFF}), 0, 0).match);
    EXPECT_FALSE(matchesEnd(sig.get(), bytes({0xFF, 0xD9}), 0, 0).match);  // n - L - start = 0
    EXPECT_FALSE(matchesEnd(sig.get(), bytes({0xFF, 0xD9, 0}), 0, 0).match);  // window 1: no byte after p
    EXPECT_TRUE(matchesEnd(sig.get(), bytes({0xFF, 0xD9, 0, 0}), 0, 0).match);
    // lngStartAt outside the array.
    std::vector<std::uint8_t> buf(600, 0);
    buf[10] = 0xFF;
    buf[11] = 0xD9;
    EXPECT_FALSE(matchesEnd(sig.get(), buf, -10, 0).match);
    EXPECT_FALSE(matchesEnd(sig.get(), buf, 601, 0).match);
    EXPECT_FALSE(matchesEnd(sig.get(), buf, 600, 0).match);
    // A sector size of 0 or below finds no end sequence; a fixed length still counts.
    for (LONG size : {0, -512}) {
        setSectorSize(size);
        EXPECT_FALSE(matchesEnd(sig.get(), buf, 0, 0).match) << size;
        sig->put_FixedLength(VARIANT_TRUE);
        sig->put_FileSize(100);
        EXPECT_TRUE(matchesEnd(sig.get(), buf, 0, 0).match) << size;
        sig->put_FixedLength(VARIANT_FALSE);
    }
    setSectorSize(512);

    sigcat::Variant notBytes;
    LONG end = 5;
    VARIANT_BOOL m = VARIANT_TRUE;
    EXPECT_EQ(sig->MatchesEnd(notBytes.get(), 0, 0, &end, &m), E_INVALIDARG);
    EXPECT_EQ(end, 5);
    EXPECT_EQ(m, VARIANT_TRUE);  // not written
}

TEST(FileSignature, EndSequencesWithUnusualFirstEntries) {
    setSectorSize(512);
    // A don't-care first entry: every window position is a candidate (a
    // search for its low byte 0x00 would only find it after a zero).
    auto anyFirst = rawSignature({1}, {256, 0xD9});
    std::vector<std::uint8_t> buf(1024, 0);
    buf[200] = 0x77;
    buf[201] = 0xD9;
    auto r = matchesEnd(anyFirst.get(), buf, 0, 0);
    EXPECT_TRUE(r.match);
    EXPECT_EQ(r.endPoint, 201);
    // A negative first entry matches no byte, so the sequence is never found.
    auto negative = rawSignature({1}, {-1, 0xD9});
    buf[200] = 0xFF;
    EXPECT_FALSE(matchesEnd(negative.get(), buf, 0, 0).match);
    // An empty end sequence is never found.
    auto emptyEnd = signature({1}, {{}});
    BYTE count = 0;
    emptyEnd->get_EndSequenceCount(&count);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(matchesEnd(emptyEnd.get(), buf, 0, 0).match);
}

TEST(FileSignature, EndSequenceIdentityAndAccess) {
    auto sig = signature({0xFF}, {{0xFF, 0xD9}, {0x00, 0x3B}});
    BYTE count = 0;
    sig->get_EndSequenceCount(&count);
    EXPECT_EQ(count, 2);

    sigcat::Variant again;
    byteValueArray({0xFF, 0xD9}, again);
    sig->AddEndSequence(again.ref());  // same text: moved to the last number
    sig->get_EndSequenceCount(&count);
    EXPECT_EQ(count, 2);
    BStr s;
    sig->EndToString(1, s.put());
    EXPECT_EQ(s.utf8(), "003B");
    sig->EndToString(2, s.put());
    EXPECT_EQ(s.utf8(), "FFD9");
    sig->EndToString(0, s.put());
    EXPECT_EQ(s.utf8(), "003B");  // any other item: the first slot

    sigcat::Variant v;
    sig->get_EndSequence(0, v.put());
    EXPECT_EQ(v.vt(), VT_EMPTY);
    sig->get_EndSequence(3, v.put());
    EXPECT_EQ(v.vt(), VT_EMPTY);
    sig->get_EndSequence(2, v.put());
    EXPECT_EQ(entriesOf(v.get()), std::vector<int>({0xFF, 0xD9}));

    sig->RemoveEndSequence(again.ref());
    sig->get_EndSequenceCount(&count);
    EXPECT_EQ(count, 1);

    auto none = signature({1});
    none->EndToString(0, s.put());
    EXPECT_EQ(s.utf8(), "");
}

TEST(FileSignature, ObjectArrayArgumentsAreChecked) {
    auto sig = signature({0xFF, 0xD8});
    // Null elements: skipped by StartSequence, refused by the end-sequence members.
    sigcat::Variant withNull;
    byteValueArray({0x01, -1, 0x02}, withNull);
    EXPECT_EQ(sig->put_StartSequence(withNull.ref()), S_OK);
    BStr s;
    sig->ToString(s.put());
    EXPECT_EQ(s.utf8(), "0102");
    EXPECT_EQ(sig->AddEndSequence(withNull.ref()), E_INVALIDARG);
    EXPECT_EQ(sig->RemoveEndSequence(withNull.ref()), E_INVALIDARG);
    BYTE count = 9;
    sig->get_EndSequenceCount(&count);
    EXPECT_EQ(count, 0);

    // Not an object array: refused, nothing changes.
    sigcat::Variant bytesInstead;
    const std::uint8_t raw[] = {1, 2};
    sigcat::makeByteArray(raw, bytesInstead.get());
    EXPECT_EQ(sig->put_StartSequence(bytesInstead.ref()), E_INVALIDARG);
    EXPECT_EQ(sig->AddEndSequence(bytesInstead.ref()), E_INVALIDARG);
    sig->ToString(s.put());
    EXPECT_EQ(s.utf8(), "0102");

    // An element that is not a ByteValue.
    auto content = fileContent(0, {1});
    std::vector<IFileContent*> wrong = {content.get()};
    sigcat::Variant wrongArray;
    sigcat::makeObjectArray(wrong, IID_IFileContent, wrongArray.put());
    EXPECT_EQ(sig->put_StartSequence(wrongArray.ref()), E_INVALIDARG);

    // An empty start sequence is an array with no elements.
    auto empty = signature({});
    sigcat::Variant start;
    empty->get_StartSequence(start.put());
    EXPECT_EQ(start.vt(), VT_ARRAY | VT_DISPATCH);
    EXPECT_EQ(start.get()->parray->rgsabound[0].cElements, 0u);
}

TEST(FileSignature, CapacitiesOf255) {
    auto sig = signature({1});
    // 255 contents, distinct by offset; a 256th is refused, a duplicate still replaces.
    for (int i = 0; i < 255; ++i) ASSERT_EQ(sig->AddContent(fileContent(i, {1}).get()), S_OK);
    EXPECT_EQ(sig->AddContent(fileContent(1000, {1}).get()), DISP_E_OVERFLOW);
    EXPECT_EQ(sig->AddContent(fileContent(7, {1}).get()), S_OK);
    sigcat::Variant contents;
    sig->get_Content(contents.put());
    EXPECT_EQ(contents.get()->parray->rgsabound[0].cElements, 255u);

    // 255 end sequences.
    for (int i = 0; i < 255; ++i) {
        sigcat::Variant e;
        byteValueArray({i, 0xD9}, e);
        ASSERT_EQ(sig->AddEndSequence(e.ref()), S_OK);
    }
    sigcat::Variant extra;
    byteValueArray({0xFF, 0xFF}, extra);
    EXPECT_EQ(sig->AddEndSequence(extra.ref()), DISP_E_OVERFLOW);
    BYTE count = 0;
    sig->get_EndSequenceCount(&count);
    EXPECT_EQ(count, 255);

    // More than 255 entries in a sequence.
    std::vector<ComPtr<IByteValue>> keep;
    std::vector<IByteValue*> many;
    for (int i = 0; i < 256; ++i) {
        keep.push_back(byteValue(i & 0xFF));
        many.push_back(keep.back().get());
    }
    sigcat::Variant tooLong;
    sigcat::makeObjectArray(many, IID_IByteValue, tooLong.put());
    EXPECT_EQ(sig->put_StartSequence(tooLong.ref()), DISP_E_OVERFLOW);
    BStr s;
    sig->ToString(s.put());
    EXPECT_EQ(s.utf8(), "01");
}

TEST(FileSignature, ContentsAreHeldByReferenceAndComparedByText) {
    auto sig = signature({1});
    auto a = fileContent(4, {0x66});
    auto b = fileContent(4, {0x66});
    sig->AddContent(a.get());
    sig->AddContent(b.get());  // same text: replaces a
    sigcat::Variant contents;
    sig->get_Content(contents.put());
    auto held = sigcat::objectsOf<IFileContent>(contents.get());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].get(), b.get());  // the stored object itself

    b->put_Offset(8);  // changes are seen by the signature
    std::vector<std::uint8_t> buf(20, 0);
    buf[8] = 0x66;
    EXPECT_TRUE(matchesContent(sig.get(), buf, 0, 0).match);

    sig->RemoveContent(fileContent(8, {0x66}).get());
    sig->get_Content(contents.put());
    EXPECT_EQ(contents.vt(), VT_EMPTY);
}

TEST(FileSignature, CreatingOneResetsTheSharedSectorSize) {
    setSectorSize(4096);
    EXPECT_EQ(sectorSize(), 4096);
    auto sig = make<IFileSignature>(CLSID_FileSignature);
    EXPECT_EQ(sectorSize(), 512);
}
