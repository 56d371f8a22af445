// ByteValue and FileContent: pattern entries, text forms, content arrays.

#include "SigcatTestSupport.h"

using namespace camrescue;
using namespace camrescue::test;

// Pins how one pattern entry is coded in a SHORT and how a list of entries reads back as text,
// integers and an object array. A fixed byte is coded as 0 to 255 and a don't-care byte as 256,
// and the byteValue and fileContent builders feed that coding in through Deserialise. The results
// are then read through the interfaces. Each test makes its own objects, so the tests need no
// order among themselves.
TEST(ByteValue, DontCareAndValueKeepTheirInvariant) {
    auto bv = make<IByteValue>(CLSID_ByteValue);
    VARIANT_BOOL dc = 0;
    BYTE value = 99;
    SHORT entry = 0;
    bv->get_DontCare(&dc);
    bv->get_Value(&value);
    bv->Serialise(&entry);
    EXPECT_EQ(dc, VARIANT_TRUE);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(entry, 256);

    bv->put_Value(0x41);
    bv->Serialise(&entry);
    EXPECT_EQ(entry, 0x41);
    bv->put_DontCare(1);  // any nonzero is true
    bv->get_DontCare(&dc);
    bv->get_Value(&value);
    bv->Serialise(&entry);
    // Setting the flag also drops the stored 0x41: the value reads 0 and the entry is 256, just as
    // on a new object.
    EXPECT_EQ(dc, VARIANT_TRUE);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(entry, 256);

    auto fresh = make<IByteValue>(CLSID_ByteValue);
    fresh->put_DontCare(VARIANT_FALSE);
    fresh->Serialise(&entry);
    EXPECT_EQ(entry, 0);
}

TEST(ByteValue, DeserialiseTreatsAnyHighByteAsDontCare) {
    struct Case {
        SHORT in;
        SHORT out;
    };
    // 0x7F00 and -1 (0xFFFF) have a nonzero high byte, so their low byte is lost; 0x00FF has a
    // zero high byte and stays the fixed byte 255.
    for (Case c : {Case{0x0100, 256}, Case{0x7F00, 256}, Case{-1, 256}, Case{0x00FF, 0xFF}, Case{0, 0}}) {
        auto bv = make<IByteValue>(CLSID_ByteValue);
        // No case expects 7, so a Deserialise that left the old state in place would fail here.
        bv->put_Value(7);
        bv->Deserialise(c.in);
        SHORT entry = 0;
        bv->Serialise(&entry);
        EXPECT_EQ(entry, c.out) << c.in;
    }
}

TEST(FileContent, NewContentIsEmpty) {
    auto fc = make<IFileContent>(CLSID_FileContent);
    VARIANT_BOOL exists = VARIANT_TRUE;
    fc->get_ContentExists(&exists);
    EXPECT_EQ(exists, VARIANT_FALSE);
    sigcat::Variant content, ints;
    fc->get_Content(content.put());
    fc->get_ContentAsInts(ints.put());
    EXPECT_EQ(content.vt(), VT_EMPTY);
    EXPECT_EQ(ints.vt(), VT_EMPTY);
    BStr s;
    fc->ToString(s.put());
    EXPECT_EQ(s.utf8(), "00000000:");
    LONG minSize = 0;
    fc->get_MinSize(&minSize);
    EXPECT_EQ(minSize, 7);
}

TEST(FileContent, TextFormAndIntsOfEntries) {
    auto fc = fileContent(4, {0x66, 0x74, X, 0x70});
    BStr s;
    fc->ToString(s.put());
    EXPECT_EQ(s.utf8(), "00000004:6674xx70");

    sigcat::Variant ints;
    fc->get_ContentAsInts(ints.put());
    ASSERT_EQ(ints.vt(), VT_ARRAY | VT_INT);
    SAFEARRAY* psa = ints.get()->parray;
    ASSERT_EQ(psa->rgsabound[0].cElements, 4u);
    EXPECT_EQ(psa->rgsabound[0].lLbound, 0);
    const INT* v = static_cast<const INT*>(psa->pvData);
    EXPECT_EQ(std::vector<int>(v, v + 4), std::vector<int>({102, 116, 256, 112}));

    auto negative = make<IFileContent>(CLSID_FileContent);
    negative->put_Offset(-1);
    // The offset prints as its 32-bit pattern, so -1 gives eight F digits and no minus sign.
    negative->ToString(s.put());
    EXPECT_EQ(s.utf8(), "FFFFFFFF:");

    auto jpeg = fileContent(26, {0xFF, 0xD8, X});
    jpeg->ToString(s.put());
    EXPECT_EQ(s.utf8(), "0000001A:FFD8xx");
}

TEST(FileContent, ContentHandsOutCopies) {
    auto fc = fileContent(0, {0x10, 0x20});
    sigcat::Variant content;
    fc->get_Content(content.put());
    ASSERT_EQ(content.vt(), VT_ARRAY | VT_DISPATCH);
    GUID iid{};
    EXPECT_EQ(SafeArrayGetIID(content.get()->parray, &iid), S_OK);
    EXPECT_EQ(iid, IID_IByteValue);
    auto values = sigcat::objectsOf<IByteValue>(content.get());
    ASSERT_EQ(values.size(), 2u);
    // Changes an element of the array that was handed out; the text must still read 1020, because
    // the stored pattern may not follow.
    values[0]->put_Value(0x99);
    BStr s;
    fc->ToString(s.put());
    EXPECT_EQ(s.utf8(), "00000000:1020");
}

TEST(FileContent, AddContentIgnoresNullAndStopsAt255Entries) {
    auto fc = make<IFileContent>(CLSID_FileContent);
    EXPECT_EQ(fc->AddContent(nullptr), S_OK);
    auto bv = byteValue(0x55);
    for (int i = 0; i < 255; ++i) ASSERT_EQ(fc->AddContent(bv.get()), S_OK);
    // The entry count is one byte in the catalogue file: a 256th entry is refused.
    EXPECT_EQ(fc->AddContent(bv.get()), DISP_E_OVERFLOW);
    sigcat::Variant ints;
    fc->get_ContentAsInts(ints.put());
    EXPECT_EQ(ints.get()->parray->rgsabound[0].cElements, 255u);
    // The fixed part takes 5 bytes and an entry takes 2, so 255 entries give 515; the refused
    // entry added nothing.
    EXPECT_EQ(serialised(fc.get()).size(), 5u + 2 * 255);
}
