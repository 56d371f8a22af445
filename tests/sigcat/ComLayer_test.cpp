// The component layer shared by the program and the server: BSTRs, byte
// arrays over caller memory, VARIANT ownership, GUID text.

#include <sigcat/sigcat.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace sigcat;

// Counts UTF-16 units, not characters: "Größe " takes six and the emoji's surrogate pair two, so
// eight units or sixteen bytes. The closing zero unit is present but counts in neither length.
TEST(ComLayer, BstrCarriesItsLengthAndConvertsUtf8) {
    BStr s = BStr::fromUtf8("Größe \xF0\x9F\x93\xB7");  // a camera emoji needs a surrogate pair
    EXPECT_EQ(s.length(), 8u);
    EXPECT_EQ(SysStringByteLen(s.get()), 16u);
    EXPECT_EQ(s.get()[s.length()], 0);
    EXPECT_EQ(s.utf8(), "Größe \xF0\x9F\x93\xB7");

    // The explicit 3 is what carries the "b" across: a search for the end of the string would stop
    // at the zero after "a".
    BSTR embedded = SysAllocStringLen(u"a\0b", 3);  // embedded zeros are kept
    EXPECT_EQ(SysStringLen(embedded), 3u);
    SysFreeString(embedded);

    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(utf8FromUtf16(utf16FromUtf8("\xC3")), "\xEF\xBF\xBD");  // a cut sequence reads as U+FFFD
}

TEST(ComLayer, ByteArrayViewPointsAtCallerMemoryWithoutCopying) {
    std::uint8_t buffer[4096];
    std::memset(buffer, 0xAB, sizeof buffer);
    ByteArrayView view(std::span<const std::uint8_t>(buffer, sizeof buffer));

    // Comparing data() with the address of buffer, not only the contents, is what shows that
    // neither VARIANT leads to a copy.
    for (VARIANT* v : {view.variant(), view.value()}) {
        auto bytes = byteArrayOf(v);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->data(), buffer);
        EXPECT_EQ(bytes->size(), sizeof buffer);
    }
    EXPECT_EQ(view.variant()->vt, VT_BYREF | VT_ARRAY | VT_UI1);

    // The descriptor is locked: clearing a VARIANT that holds it frees nothing.
    VARIANT copy = *view.value();
    // copy is a plain struct copy, so it shares the view's descriptor. The memory behind it is a
    // stack array, which must never reach the array deallocator.
    EXPECT_EQ(VariantClear(&copy), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroy(view.array()), DISP_E_ARRAYISLOCKED);

    // The same view is aimed at another range, so its VARIANTs now lead to 20 bytes starting at
    // index 10.
    view.reset(std::span<const std::uint8_t>(buffer + 10, 20));
    EXPECT_EQ(byteArrayOf(view.variant())->data(), buffer + 10);
    EXPECT_EQ(byteArrayOf(view.variant())->size(), 20u);

    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(view.array(), &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
}

TEST(ComLayer, ByteArrayOfRefusesEverythingElse) {
    Variant empty;
    EXPECT_FALSE(byteArrayOf(empty.get()));
    EXPECT_FALSE(byteArrayOf(nullptr));

    Variant ints;
    ints.get()->vt = VT_ARRAY | VT_INT;
    ints.get()->parray = SafeArrayCreateVector(VT_INT, 0, 4);
    EXPECT_FALSE(byteArrayOf(ints.get()));

    // A descriptor that claims bytes but has no data.
    SafeArrayBlock block{};
    // The braces above left the data pointer null, so this descriptor promises ten one-byte
    // elements with nothing behind them. Trusting the count alone would read through null.
    block.sa.cDims = 1;
    block.sa.cbElements = 1;
    block.sa.fFeatures = FADF_AUTO | FADF_STATIC;
    block.sa.rgsabound[0].cElements = 10;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = &block.sa;
    EXPECT_FALSE(byteArrayOf(&v));
    block.sa.cDims = 2;
    EXPECT_FALSE(byteArrayOf(&v));

    // A null by-reference slot.
    v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
    // The by-reference form adds one indirection, so the slot itself has to be checked before the
    // array pointer is read from it.
    v.pparray = nullptr;
    EXPECT_FALSE(byteArrayOf(&v));
}

TEST(ComLayer, VariantCopyDuplicatesArraysAndStrings) {
    const std::uint8_t bytes[] = {1, 2, 3};
    Variant a;
    ASSERT_EQ(makeByteArray(bytes, a.get()), S_OK);
    Variant b;
    ASSERT_EQ(VariantCopy(b.get(), a.get()), S_OK);
    // Distinct pointers matter because each VARIANT releases its own array; a shared one would be
    // freed twice.
    EXPECT_NE(b.get()->parray, a.get()->parray);
    EXPECT_EQ(bytesOf(b.get()), std::vector<std::uint8_t>({1, 2, 3}));

    Variant s;
    s.get()->vt = VT_BSTR;
    // detach() passes ownership of the string to the VARIANT, so the temporary BStr no longer
    // frees it.
    s.get()->bstrVal = BStr::fromUtf8("jpg").detach();
    Variant t;
    ASSERT_EQ(VariantCopy(t.get(), s.get()), S_OK);
    EXPECT_NE(t.get()->bstrVal, s.get()->bstrVal);
    EXPECT_EQ(utf8FromBstr(t.get()->bstrVal), "jpg");
}

TEST(ComLayer, GuidText) {
    EXPECT_EQ(guidToString(CLSID_SupportedFileTypes), "{C1E4DE6F-3BCF-4307-8D1C-8FC0363E92A6}");
    // Parsing ignores letter case, while guidToString above writes capitals.
    EXPECT_EQ(guidFromString("{c1e4de6f-3bcf-4307-8d1c-8fc0363e92a6}"), CLSID_SupportedFileTypes);
    // The last group has 11 digits instead of 12; the next text has the right length but a plus
    // sign where the first hyphen belongs.
    EXPECT_FALSE(guidFromString("{C1E4DE6F-3BCF-4307-8D1C-8FC0363E92A}"));
    EXPECT_FALSE(guidFromString("{C1E4DE6F+3BCF-4307-8D1C-8FC0363E92A6}"));
}
