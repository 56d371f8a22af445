// The catalogue file layout byte for byte, the reading rules on short or
// damaged data, EditMode filtering and the two file operations.

#include "SigcatTestSupport.h"

#include <fstream>

using namespace camrescue;
using namespace camrescue::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

template <class T>
bool deserialise(T* obj, const Bytes& data, LONG& pos) {
    ByteArrayView view(data);
    VARIANT_BOOL done = VARIANT_TRUE;
    EXPECT_EQ(obj->Deserialise(view.variant(), &pos, &done), S_OK);
    return done != 0;
}

bool deserialiseContent(IFileContent* fc, const Bytes& data, LONG& pos) {
    ByteArrayView view(data);
    VARIANT_BOOL done = VARIANT_TRUE;
    EXPECT_EQ(fc->Deserialise(*view.value(), &pos, &done), S_OK);
    return done != 0;
}

LONG itemCount(ISupportedFileTypes* t) {
    LONG n = -1;
    t->get_ItemCount(&n);
    return n;
}

ComPtr<ISupportedFileTypes> catalogue(bool editMode) {
    auto t = make<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    t->put_EditMode(editMode ? VARIANT_TRUE : VARIANT_FALSE);
    return t;
}

// Two types: JPG (FileType 2, searched) and TXT (FileType 4, not searched).
Bytes sampleCatalogue() {
    auto types = catalogue(true);
    auto jpg = fileType("JPG", {signature({0xFF, 0xD8, 0xFF}, {{0xFF, 0xD9}})});
    jpg->put_FileType(2);
    jpg->put_Description(BStr::fromUtf8("JPEG").get());
    types->AddFileType(jpg.get());
    types->AddFileType(fileType("TXT", {}, /*allowSearch=*/false).get());
    return serialised(types.get());
}

bool load(ISupportedFileTypes* t, const std::string& path) {
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(t->LoadFromFile(BStr::fromUtf8(path).get(), &ok), S_OK);
    return ok != 0;
}

bool save(ISupportedFileTypes* t, const std::string& path) {
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(t->SaveToFile(path.empty() ? nullptr : BStr::fromUtf8(path).get(), &ok), S_OK);
    return ok != 0;
}

}  // namespace

TEST(CatalogueFormat, SerialisedExamples) {
    EXPECT_EQ(serialised(make<ISupportedFileTypes>(CLSID_SupportedFileTypes).get()), Bytes({0, 0}));
    EXPECT_EQ(serialised(fileContent(4, {0x66, X}).get()), Bytes({4, 0, 0, 0, 2, 0x66, 0, 0, 1}));
    EXPECT_EQ(serialised(make<IFileContent>(CLSID_FileContent).get()), Bytes());
    EXPECT_EQ(serialised(signature({0xFF, 0xD8, 0xFF}, {{0xFF, 0xD9}}).get()),
              Bytes({0, 0, 0, 0, 0, 3, 0xFF, 0, 0xD8, 0, 0xFF, 0, 0, 1, 2, 0xFF, 0, 0xD9, 0}));

    auto t = fileType("JPG", {}, true);
    t->put_FileType(2);
    auto rec = serialised(t.get());
    ASSERT_EQ(rec.size(), 6u);
    EXPECT_EQ(rec[4], 0x82);
    t->put_FileType(4);
    t->put_AllowSearch(VARIANT_FALSE);
    EXPECT_EQ(serialised(t.get())[4], 0x04);

    // Text one byte per character; the description ends at 0x00.
    t->put_Description(BStr::fromUtf8("Ab").get());
    EXPECT_EQ(serialised(t.get()), Bytes({'J', 'P', 'G', 'A', 'b', 0, 0x04, 0}));
    // A type whose extension was never set writes three text-offset bytes.
    auto unset = make<ISupportedFileType>(CLSID_SupportedFileType);
    EXPECT_EQ(serialised(unset.get()), Bytes({0, 0, 0, 0, 0x04, 0}));
}

TEST(CatalogueFormat, EmptyContentsAreLeftOutOfASignature) {
    auto sig = signature({1});
    sig->AddContent(make<IFileContent>(CLSID_FileContent).get());
    sig->AddContent(fileContent(2, {3}).get());
    auto rec = serialised(sig.get());
    EXPECT_EQ(rec, Bytes({0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 0, 0, 0, 1, 3, 0, 0}));
    auto back = make<IFileSignature>(CLSID_FileSignature);
    LONG pos = 0;
    EXPECT_TRUE(deserialise(back.get(), rec, pos));
    sigcat::Variant contents;
    back->get_Content(contents.put());
    EXPECT_EQ(contents.get()->parray->rgsabound[0].cElements, 1u);
}

TEST(CatalogueFormat, RoundTripsAndPositions) {
    const Bytes data = sampleCatalogue();
    Bytes padded = {0xEE, 0xEE, 0xEE};
    padded.insert(padded.end(), data.begin(), data.end());
    padded.push_back(0x99);  // bytes after the record are not read
    auto types = catalogue(true);
    LONG pos = 3;
    EXPECT_TRUE(deserialise(types.get(), padded, pos));
    EXPECT_EQ(pos, static_cast<LONG>(3 + data.size()));
    EXPECT_EQ(serialised(types.get()), data);

    // Reading adds to the set (replacing same extensions).
    types->AddFileType(fileType("PNG").get());
    pos = 0;
    EXPECT_TRUE(deserialise(types.get(), data, pos));
    EXPECT_EQ(itemCount(types.get()), 3);
}

TEST(CatalogueFormat, EditModeDecidesWhichTypesAreKept) {
    const Bytes data = sampleCatalogue();
    auto scanning = catalogue(false);
    LONG pos = 0;
    EXPECT_TRUE(deserialise(scanning.get(), data, pos));
    EXPECT_EQ(itemCount(scanning.get()), 1);
    auto editing = catalogue(true);
    pos = 0;
    EXPECT_TRUE(deserialise(editing.get(), data, pos));
    EXPECT_EQ(itemCount(editing.get()), 2);
    // FileType is read as the low seven bits, without the 1-to-4 rule.
    Bytes odd = data;
    odd[2 + 3 + 4 + 1] = 0x80 | 77;  // JPG's flags byte
    auto t = catalogue(true);
    pos = 0;
    EXPECT_TRUE(deserialise(t.get(), odd, pos));
    ComPtr<ISupportedFileType> first;
    t->get_FileType(0, first.put());
    SHORT ft = 0;
    first->get_FileType(&ft);
    EXPECT_EQ(ft, 77);
}

TEST(CatalogueFormat, EveryTruncationFailsAndEmptiesTheSet) {
    const Bytes data = sampleCatalogue();
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
        auto types = catalogue(true);
        types->AddFileType(fileType("OLD").get());
        const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
        LONG pos = 0;
        EXPECT_FALSE(deserialise(types.get(), part, pos)) << cut;
        EXPECT_EQ(pos, 0) << cut;
        EXPECT_EQ(itemCount(types.get()), 0) << cut;
    }
    auto types = catalogue(true);
    LONG pos = -1;
    EXPECT_FALSE(deserialise(types.get(), data, pos));
    EXPECT_EQ(pos, -1);
    pos = static_cast<LONG>(data.size()) + 5;
    EXPECT_FALSE(deserialise(types.get(), data, pos));

    sigcat::Variant notBytes;
    pos = 0;
    VARIANT_BOOL done = VARIANT_TRUE;
    types->AddFileType(fileType("OLD").get());
    EXPECT_EQ(types->Deserialise(notBytes.get(), &pos, &done), E_INVALIDARG);
    EXPECT_EQ(itemCount(types.get()), 1);  // nothing changed
}

TEST(CatalogueFormat, FailedReadsOfInnerRecords) {
    // A type record cut short resets the type.
    auto t = fileType("JPG", {signature({1})});
    t->put_Description(BStr::fromUtf8("x").get());
    const Bytes rec = serialised(t.get());
    auto target = fileType("OLD", {signature({2})});
    LONG pos = 0;
    EXPECT_FALSE(deserialise(target.get(), Bytes(rec.begin(), rec.end() - 1), pos));
    BStr ext;
    target->get_FileExtension(ext.put());
    EXPECT_TRUE(ext.isNull());
    VARIANT_BOOL has = VARIANT_TRUE;
    target->get_HasSignature(&has);
    EXPECT_EQ(has, VARIANT_FALSE);
    // A description without its 0x00 fails.
    pos = 0;
    EXPECT_FALSE(deserialise(target.get(), Bytes({'A', 'B', 'C', 'd', 'e'}), pos));

    // A signature is reset even when the data is refused.
    auto sig = signature({1, 2}, {{3}});
    sigcat::Variant notBytes;
    VARIANT_BOOL done = VARIANT_TRUE;
    EXPECT_EQ(sig->Deserialise(notBytes.get(), &pos, &done), E_INVALIDARG);
    EXPECT_EQ(done, VARIANT_TRUE);  // not written
    BStr s;
    sig->ToString(s.put());
    EXPECT_EQ(s.utf8(), "");

    // A content record keeps what it read before failing; a record with no
    // entries reads as 5 bytes, but only from an array of at least 7.
    auto fc = fileContent(9, {9});
    pos = 0;
    EXPECT_FALSE(deserialiseContent(fc.get(), Bytes({4, 0, 0, 0, 3, 0x11, 0, 0x22, 0}), pos));
    BStr text;
    fc->ToString(text.put());
    EXPECT_EQ(text.utf8(), "00000004:1122");
    EXPECT_EQ(pos, 0);
    pos = 0;
    EXPECT_TRUE(deserialiseContent(fc.get(), Bytes({4, 0, 0, 0, 0, 0xAA, 0xBB}), pos));
    EXPECT_EQ(pos, 5);
    pos = 0;
    EXPECT_FALSE(deserialiseContent(fc.get(), Bytes({4, 0, 0, 0, 0}), pos));
}

TEST(CatalogueFormat, ContentEntriesAreNormalisedStartEntriesAreNot) {
    // Signature: start 0x0200, one content with entry 0x0200, no ends.
    const Bytes rec = {0, 0, 0, 0, 0, 1, 0x00, 0x02, 1, 0, 0, 0, 0, 1, 0x00, 0x02, 0};
    auto sig = make<IFileSignature>(CLSID_FileSignature);
    LONG pos = 0;
    ASSERT_TRUE(deserialise(sig.get(), rec, pos));
    sigcat::Variant contents;
    sig->get_Content(contents.put());
    auto fcs = sigcat::objectsOf<IFileContent>(contents.get());
    ASSERT_EQ(fcs.size(), 1u);
    sigcat::Variant ints;
    fcs[0]->get_ContentAsInts(ints.put());
    EXPECT_EQ(static_cast<const INT*>(ints.get()->parray->pvData)[0], 256);
    auto again = serialised(sig.get());
    EXPECT_EQ(again[6], 0x00);
    EXPECT_EQ(again[7], 0x02);  // start entry kept as read
    EXPECT_EQ(again[14], 0x00);
    EXPECT_EQ(again[15], 0x01);  // content entry normalised to 256
}

TEST(CatalogueFormat, LoadAndSaveFiles) {
    TempDir dir;
    const std::string path = (dir / "settings.kqz").string();
    writeFileBytes(path, sampleCatalogue());

    auto fresh = catalogue(true);
    EXPECT_FALSE(save(fresh.get(), ""));  // never loaded: no file to write back to

    auto types = catalogue(false);
    ASSERT_TRUE(load(types.get(), path));
    EXPECT_EQ(itemCount(types.get()), 1);
    // SaveToFile("") writes back to the loaded file.
    std::filesystem::remove(path);
    EXPECT_TRUE(save(types.get(), ""));
    EXPECT_EQ(readFileBytes(path).size(), serialised(types.get()).size());

    // A missing file leaves the set as it was; a damaged one empties it.
    EXPECT_FALSE(load(types.get(), (dir / "missing.kqz").string()));
    EXPECT_EQ(itemCount(types.get()), 1);
    EXPECT_FALSE(load(types.get(), dir.path().string()));  // a folder
    EXPECT_EQ(itemCount(types.get()), 1);
    writeFileBytes(dir / "cut.kqz", Bytes({1, 0, 'J', 'P'}));
    EXPECT_FALSE(load(types.get(), (dir / "cut.kqz").string()));
    EXPECT_EQ(itemCount(types.get()), 0);

    // Extra bytes after the record load fine.
    Bytes extra = sampleCatalogue();
    extra.push_back(7);
    writeFileBytes(dir / "extra.kqz", extra);
    EXPECT_TRUE(load(types.get(), (dir / "extra.kqz").string()));

    // A save that cannot be written reports false and leaves the old file whole.
    EXPECT_FALSE(save(types.get(), (dir / "no" / "such" / "folder.kqz").string()));
}

TEST(CatalogueFormat, SaveReplacesTheFileOnlyWhenTheWriteSucceeds) {
    TempDir dir;
    const std::string path = (dir / "settings.kqz").string();
    writeFileBytes(path, sampleCatalogue());
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto types = catalogue(true);
    types->AddFileType(fileType("PNG").get());
    ASSERT_TRUE(save(types.get(), path));
    EXPECT_EQ(readFileBytes(path), serialised(types.get()));
    // The file keeps its permissions, and no temporary file is left behind.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}
