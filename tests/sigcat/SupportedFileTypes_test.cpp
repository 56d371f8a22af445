// SupportedFileType and SupportedFileTypes: extensions, identity, first-match
// order of FindMatchingStart (checked against the types' own MatchesAtStart).

#include "SigcatTestSupport.h"

#include <random>

using namespace camrescue;
using namespace camrescue::test;

namespace {

// Tests file types and the ordered catalogue that holds them, above all the search for the first
// item with a signature matching at a position. find runs the catalogue's own search, reference
// gets the same answer by asking the items one by one, and both return a Found so that the random
// test can compare them. The catalogue shares its types and signatures with the caller instead of
// copying them, so signatures are compared by pointer, and a Found must not outlive the
// catalogue's hold on them. ForeignType supplies an item that the library did not create.
struct Found {
    HRESULT hr;
    bool match;
    IFileSignature* sig;  // not owned (the catalogue holds it)
    std::string ext;
};

Found find(ISupportedFileTypes* types, const std::vector<std::uint8_t>& buf, LONG at) {
    ByteArrayView view(buf);
    ComPtr<IFileSignature> sig;
    BStr ext;
    // Starts as true, so a search without a match has to write false. The signature and extension
    // start empty and stay so in that case, which gives the same Found that reference returns for
    // no match.
    VARIANT_BOOL m = VARIANT_TRUE;
    HRESULT hr = types->FindMatchingStart(view.variant(), at, sig.inOut(), ext.inOut(), &m);
    return {hr, m != 0, sig.get(), ext.utf8()};
}

std::string extensionOf(ISupportedFileType* t) {
    BStr ext;
    t->get_FileExtension(ext.put());
    return ext.utf8();
}

std::vector<std::string> extensions(ISupportedFileTypes* types) {
    LONG n = 0;
    types->get_ItemCount(&n);
    std::vector<std::string> out;
    for (LONG i = 0; i < n; ++i) {
        ComPtr<ISupportedFileType> t;
        // The index parameter is a SHORT, while the count comes back as a LONG.
        types->get_FileType(static_cast<SHORT>(i), t.put());
        out.push_back(extensionOf(t.get()));
    }
    return out;
}

// The first match the slow way: every item's MatchesAtStart in order.
Found reference(ISupportedFileTypes* types, const std::vector<std::uint8_t>& buf, LONG at) {
    ByteArrayView view(buf);
    LONG n = 0;
    types->get_ItemCount(&n);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<ISupportedFileType> t;
        types->get_FileType(static_cast<SHORT>(i), t.put());
        ComPtr<IFileSignature> sig;
        VARIANT_BOOL m = VARIANT_FALSE;
        t->MatchesAtStart(view.variant(), at, sig.inOut(), &m);
        // Returning at the first hit is what makes this the reference order: an earlier item wins
        // even if a later one has a longer matching sequence.
        if (m) return {S_OK, true, sig.get(), extensionOf(t.get())};
    }
    return {S_OK, false, nullptr, ""};
}

}  // namespace

TEST(SupportedFileType, ExtensionIsPaddedOrCutToThreeCharacters) {
    struct Case {
        const char* in;
        const char* stored;
    };
    // Blanks are content here: "jp" is filled up to "jp " and " x " keeps its leading blank. An
    // empty string becomes three blanks, unlike a null BSTR, which is ignored.
    for (Case c : {Case{"A", "A  "}, Case{"", "   "}, Case{"TIFF", "TIF"}, Case{"jp", "jp "}, Case{"jpeg", "jpe"},
                   Case{" x ", " x "}}) {
        auto t = make<ISupportedFileType>(CLSID_SupportedFileType);
        t->put_FileExtension(BStr::fromUtf8(c.in).get());
        EXPECT_EQ(extensionOf(t.get()), c.stored) << c.in;
    }
    auto t = make<ISupportedFileType>(CLSID_SupportedFileType);
    t->put_FileExtension(BStr::fromUtf8("JPG").get());
    t->put_FileExtension(nullptr);  // a null BSTR changes nothing
    EXPECT_EQ(extensionOf(t.get()), "JPG");
}

TEST(SupportedFileType, NewTypeAndFileTypeValues) {
    auto t = make<ISupportedFileType>(CLSID_SupportedFileType);
    SHORT ft = 0;
    VARIANT_BOOL allow = VARIANT_TRUE, has = VARIANT_TRUE;
    t->get_FileType(&ft);
    t->get_AllowSearch(&allow);
    t->get_HasSignature(&has);
    EXPECT_EQ(ft, 4);
    EXPECT_EQ(allow, VARIANT_FALSE);
    EXPECT_EQ(has, VARIANT_FALSE);
    sigcat::Variant sigs;
    t->get_Signature(sigs.put());
    EXPECT_EQ(sigs.vt(), VT_EMPTY);
    BStr ext, desc;
    t->get_FileExtension(ext.put());
    t->get_Description(desc.put());
    // A type whose extension was never set gives a null BSTR, not the three blanks that storing an
    // empty string gives.
    EXPECT_TRUE(ext.isNull());
    EXPECT_TRUE(desc.isNull());

    // 4 is also the starting value, so reading 4 after each call shows that 0, -3 and 9 were not
    // stored. The 2 below is accepted.
    for (SHORT v : {0, -3, 9}) {
        t->put_FileType(v);
        t->get_FileType(&ft);
        EXPECT_EQ(ft, 4) << v;
    }
    t->put_FileType(2);
    t->get_FileType(&ft);
    EXPECT_EQ(ft, 2);
}

TEST(SupportedFileType, SignaturesAreIdentifiedByTheirStartText) {
    auto t = fileType("JPG");
    auto first = signature({0xFF, 0xD8, 0xFF}, {{0xFF, 0xD9}});
    // Same start bytes as first but a different end sequence. Ends do not count for identity, so
    // adding this one replaces first and a single signature is left.
    auto second = signature({0xFF, 0xD8, 0xFF}, {{0x00, 0x00}});
    t->AddSignature(first.get());
    t->AddSignature(second.get());
    sigcat::Variant sigs;
    t->get_Signature(sigs.put());
    auto held = sigcat::objectsOf<IFileSignature>(sigs.get());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].get(), second.get());
    EXPECT_EQ(t->AddSignature(nullptr), S_OK);
    // Removal also goes by the start: this is a new object without end sequences, yet it takes out
    // second.
    t->RemoveSignature(signature({0xFF, 0xD8, 0xFF}).get());
    VARIANT_BOOL has = VARIANT_TRUE;
    t->get_HasSignature(&has);
    EXPECT_EQ(has, VARIANT_FALSE);

    // The start bytes 0 to 254 all differ, so none replaces another and the type fills up to 255
    // signatures. The start {1, 2} is new as well and would be the 256th.
    for (int i = 0; i < 255; ++i) ASSERT_EQ(t->AddSignature(signature({i}).get()), S_OK);
    EXPECT_EQ(t->AddSignature(signature({1, 2}).get()), DISP_E_OVERFLOW);
}

TEST(SupportedFileTypes, ItemsAreIdentifiedByCaseSensitiveExtension) {
    auto types = make<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    // The temporary gives up its reference at the end of the statement, so the item lives on
    // through the catalogue's own reference.
    types->AddFileType(fileType("jpg").get());
    types->AddFileType(fileType("JPG").get());
    types->AddFileType(fileType("tif").get());
    EXPECT_EQ(extensions(types.get()), std::vector<std::string>({"jpg", "JPG", "tif"}));
    auto again = fileType("jpg");
    types->AddFileType(again.get());  // replaces the first and moves to the end
    EXPECT_EQ(extensions(types.get()), std::vector<std::string>({"JPG", "tif", "jpg"}));
    types->RemoveFileType(fileType("tif").get());
    EXPECT_EQ(extensions(types.get()), std::vector<std::string>({"JPG", "jpg"}));
    EXPECT_EQ(types->AddFileType(nullptr), S_OK);
    EXPECT_EQ(types->RemoveFileType(nullptr), S_OK);

    ComPtr<ISupportedFileType> item;
    types->get_FileType(1, item.put());
    EXPECT_EQ(item.get(), again.get());  // the stored object itself
    // Two items are left, so 2 is the first index past the end. An index out of range leaves the
    // pointer null.
    for (SHORT bad : {SHORT(-1), SHORT(2), SHORT(32767)}) {
        types->get_FileType(bad, item.put());
        EXPECT_FALSE(item) << bad;
    }
}

TEST(SupportedFileTypes, FindMatchingStartTakesTheFirstItemInOrder) {
    // The sequence of a is a prefix of that of b, so both match buf at 0 and the order of the
    // items alone decides the result.
    auto a = fileType("AAA", {signature({0xFF, 0xD8})});
    auto b = fileType("BBB", {signature({0xFF, 0xD8, 0xFF, 0xE1})});
    const auto buf = std::vector<std::uint8_t>({0xFF, 0xD8, 0xFF, 0xE1});

    auto ab = make<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    ab->AddFileType(a.get());
    ab->AddFileType(b.get());
    auto r = find(ab.get(), buf, 0);
    EXPECT_TRUE(r.match);
    EXPECT_EQ(r.ext, "AAA");

    auto ba = make<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    ba->AddFileType(b.get());
    ba->AddFileType(a.get());
    r = find(ba.get(), buf, 0);
    EXPECT_EQ(r.ext, "BBB");

    // A padded extension comes back with its blanks.
    auto padded = make<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    padded->AddFileType(fileType("ab", {signature({0x42})}).get());
    EXPECT_EQ(find(padded.get(), {0x42}, 0).ext, "ab ");
}

TEST(SupportedFileTypes, NoMatchLeavesTheCallersValues) {
    auto types = make<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    const std::vector<std::uint8_t> buf = {1, 2, 3};
    ByteArrayView view(buf);
    // The signature and extension are in-out arguments. They hold real values here, to show that a
    // search without a match writes the match flag and leaves these two alone.
    auto mine = signature({9});
    ComPtr<IFileSignature> sig(mine.get());
    BStr ext = BStr::fromUtf8("old");
    VARIANT_BOOL m = VARIANT_TRUE;
    EXPECT_EQ(types->FindMatchingStart(view.variant(), 0, sig.inOut(), ext.inOut(), &m), S_OK);
    EXPECT_EQ(m, VARIANT_FALSE);
    EXPECT_EQ(sig.get(), mine.get());
    EXPECT_EQ(ext.utf8(), "old");

    // An empty catalogue asks no signature, so even a bad argument gives S_OK;
    // with a signature to ask, it is E_INVALIDARG.
    sigcat::Variant notBytes;
    EXPECT_EQ(types->FindMatchingStart(notBytes.get(), 0, sig.inOut(), ext.inOut(), &m), S_OK);
    // This type has no signatures, so there is still nothing to ask and the bad argument goes
    // unnoticed.
    types->AddFileType(fileType("NOS").get());
    EXPECT_EQ(types->FindMatchingStart(notBytes.get(), 0, sig.inOut(), ext.inOut(), &m), S_OK);
    types->AddFileType(fileType("ONE", {signature({1})}).get());
    EXPECT_EQ(types->FindMatchingStart(notBytes.get(), 0, sig.inOut(), ext.inOut(), &m), E_INVALIDARG);
    EXPECT_EQ(m, VARIANT_FALSE);

    // Positions outside the array find nothing.
    for (LONG at : {-1, 4, 1000})
        EXPECT_FALSE(find(types.get(), buf, at).match) << at;
}

TEST(SupportedFileTypes, SharedObjectsChangedAfterASearchAreSeen) {
    auto types = make<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    auto sig = signature({0x10, 0x20});
    auto type = fileType("ONE", {sig});
    types->AddFileType(type.get());
    const std::vector<std::uint8_t> buf = {0x30, 0x40};
    // This search runs before the changes, so anything the catalogue remembers from it is out of
    // date afterwards. The signature is then changed without a call on the catalogue, which must
    // notice by itself.
    EXPECT_FALSE(find(types.get(), buf, 0).match);

    sigcat::Variant start;
    byteValueArray({0x30, X}, start);
    sig->put_StartSequence(start.ref());  // through the shared signature
    EXPECT_TRUE(find(types.get(), buf, 0).match);

    auto later = signature({0x30, 0x40});
    auto two = fileType("TWO", {later});
    types->AddFileType(two.get());
    // ONE comes first and also matches, so it would still win. Once its signature is gone, the
    // search has to pass on to TWO.
    type->RemoveSignature(sig.get());  // through the shared type
    auto r = find(types.get(), buf, 0);
    EXPECT_EQ(r.ext, "TWO");
    EXPECT_EQ(r.sig, later.get());
}

// The start-byte table must give exactly the first match of the plain walk,
// for any mix of sequences: empty ones, don't-care and negative first
// entries, prefixes of each other, and at every position including n.
TEST(SupportedFileTypes, FindMatchingStartAgreesWithTheItemsOwnMatching) {
    // The seed is fixed and the standard defines the sequence of mt19937, so a failing round can
    // be repeated.
    std::mt19937 rng(12345);
    // Gives 0 to n - 1; n must be above zero because it is the divisor.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 30; ++round) {
        auto types = make<ISupportedFileTypes>(CLSID_SupportedFileTypes);
        const int typeCount = 1 + pick(12);
        for (int t = 0; t < typeCount; ++t) {
            auto type = make<ISupportedFileType>(CLSID_SupportedFileType);
            type->put_FileExtension(BStr::fromUtf8(std::string("T") + std::to_string(t)).get());
            const int sigCount = pick(4);
            for (int s = 0; s < sigCount; ++s) {
                std::vector<std::int16_t> start;
                const int len = pick(5);
                for (int k = 0; k < len; ++k) {
                    const int kind = pick(10);
                    // One entry in ten is 256, one is 0x0300 (another nonzero high byte), and in
                    // every third round one is -1. The rest are 0 to 3, the same small range as
                    // the buffer bytes, so that matches occur often.
                    start.push_back(kind == 0 ? 256 : kind == 1 ? 0x0300 : kind == 2 && round % 3 == 0 ? -1
                                                                                              : static_cast<std::int16_t>(pick(4)));
                }
                // The record is built by hand because ByteValue turns any entry with a nonzero
                // high byte into 256, so the builders could not pass on 0x0300 or -1 as they are.
                // Six bytes come first, the last being the entry count, then each entry with its
                // low byte first (0x0300 becomes 00 03), then two zero bytes.
                std::vector<std::uint8_t> rec = {0, 0, 0, 0, 0, static_cast<std::uint8_t>(start.size())};
                for (auto e : start) {
                    rec.push_back(static_cast<std::uint8_t>(e & 0xFF));
                    rec.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(e) >> 8) & 0xFF));
                }
                rec.push_back(0);
                rec.push_back(0);
                auto sig = make<IFileSignature>(CLSID_FileSignature);
                ByteArrayView view(rec);
                LONG pos = 0;
                VARIANT_BOOL done = VARIANT_FALSE;
                sig->Deserialise(view.variant(), &pos, &done);
                // Stops the test if the record was not read in full, since the comparison below
                // would then run on other signatures than the ones generated.
                ASSERT_TRUE(done);
                // A signature with the same start as an earlier one replaces it, so a type may end
                // up with fewer than sigCount.
                type->AddSignature(sig.get());
            }
            types->AddFileType(type.get());
        }
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(pick(40)));
        for (auto& b : buf) b = static_cast<std::uint8_t>(pick(4));
        // The last position equals the buffer size, one past the final byte, where an empty
        // sequence is the interesting case. With an empty buffer the loop still runs once, at 0.
        for (LONG at = 0; at <= static_cast<LONG>(buf.size()); ++at) {
            auto fast = find(types.get(), buf, at);
            auto slow = reference(types.get(), buf, at);
            ASSERT_EQ(fast.match, slow.match) << "round " << round << " at " << at;
            ASSERT_EQ(fast.sig, slow.sig) << "round " << round << " at " << at;
            ASSERT_EQ(fast.ext, slow.ext);
        }
    }
}

namespace {

// A type implemented outside the server: the catalogue must ask it through
// its interface.
class ForeignType final : public ISupportedFileType {
public:
    // The count starts at 1, so whoever creates the object owns one reference and has to give it
    // back with Release.
    explicit ForeignType(ComPtr<ISupportedFileType> inner) : inner_(std::move(inner)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ISupportedFileType) {
            *ppv = static_cast<ISupportedFileType*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The new count is kept in a local because refs_ is gone once the object has deleted
        // itself.
        const ULONG r = --refs_;
        if (!r) delete this;
        return r;
    }
    HRESULT GetTypeInfoCount(UINT* p) override { *p = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT get_FileExtension(BSTR* p) override { return inner_->get_FileExtension(p); }
    HRESULT put_FileExtension(BSTR v) override { return inner_->put_FileExtension(v); }
    HRESULT get_Description(BSTR* p) override { return inner_->get_Description(p); }
    HRESULT put_Description(BSTR v) override { return inner_->put_Description(v); }
    HRESULT get_FileType(SHORT* p) override { return inner_->get_FileType(p); }
    HRESULT put_FileType(SHORT v) override { return inner_->put_FileType(v); }
    HRESULT get_Signature(VARIANT* p) override { return inner_->get_Signature(p); }
    HRESULT get_HasSignature(VARIANT_BOOL* p) override { return inner_->get_HasSignature(p); }
    HRESULT AddSignature(IFileSignature* s) override { return inner_->AddSignature(s); }
    HRESULT RemoveSignature(IFileSignature* s) override { return inner_->RemoveSignature(s); }
    HRESULT get_AllowSearch(VARIANT_BOOL* p) override { return inner_->get_AllowSearch(p); }
    HRESULT put_AllowSearch(VARIANT_BOOL v) override { return inner_->put_AllowSearch(v); }
    HRESULT MatchesAtStart(VARIANT* b, LONG at, IFileSignature** s, VARIANT_BOOL* m) override {
        // Counts the calls that arrive through the interface before passing them on; the test
        // reads this to see that the catalogue really asked.
        ++asked;
        return inner_->MatchesAtStart(b, at, s, m);
    }
    HRESULT Serialise(VARIANT* p) override { return inner_->Serialise(p); }
    HRESULT Deserialise(VARIANT* d, LONG* s, VARIANT_BOOL* c) override { return inner_->Deserialise(d, s, c); }
    int asked = 0;

private:
    // Being private, it rules out objects on the stack and a delete from outside, so Release is
    // the one way to end the object.
    ~ForeignType() = default;
    ComPtr<ISupportedFileType> inner_;
    ULONG refs_ = 1;
};

}  // namespace

TEST(SupportedFileTypes, TypesFromElsewhereAreAskedThroughTheirInterface) {
    auto types = make<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    types->AddFileType(fileType("ONE", {signature({0x01})}).get());
    auto* foreign = new ForeignType(fileType("TWO", {signature({0x02})}));
    types->AddFileType(foreign);
    auto r = find(types.get(), {0x02}, 0);
    EXPECT_TRUE(r.match);
    EXPECT_EQ(r.ext, "TWO");
    // ONE comes first but does not start with 0x02, so the search moves on and asks the foreign
    // type exactly once.
    EXPECT_EQ(foreign->asked, 1);
    EXPECT_EQ(find(types.get(), {0x01}, 0).ext, "ONE");
    // Gives back the creation reference. The catalogue's own reference keeps the object alive for
    // the Serialise below, but foreign must not be used once types is gone.
    foreign->Release();

    // Serialise takes its record through the interface too.
    auto bytes = serialised(types.get());
    // 2 bytes for the catalogue, then for each of the two types 6 bytes and a signature of 10,
    // which makes 34. The 10 fits the record built by hand above: 6 bytes, 2 for the one entry,
    // and 2 at the end.
    EXPECT_EQ(bytes.size(), 2u + 2 * (6 + 10));
}
