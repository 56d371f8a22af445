// Catalogue loading for the recovery page: the one loaded catalogue, the
// extension table and the lookup, and the two ways loading fails.

#include "camrescue/catalogue/SigcatClient.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/wizard/filedet.h"
#include "support/TestSupport.h"

// The catalogue library's component types.
using namespace sigcat;

using namespace camrescue;
using namespace camrescue::test;

namespace {

std::string sigcatModule() { return (binDir() / "libsigcat.so").string(); }

// A catalogue file with the types given as (extension, AllowSearch).
void writeCatalogue(const std::filesystem::path& file, std::vector<std::pair<std::string, bool>> types) {
    auto set = createSigcatObjectFromModule<ISupportedFileTypes>(sigcatModule(), CLSID_SupportedFileTypes);
    for (const auto& [ext, allow] : types) {
        auto t = createSigcatObjectFromModule<ISupportedFileType>(sigcatModule(), CLSID_SupportedFileType);
        t->put_FileExtension(BStr::fromUtf8(ext).get());
        t->put_AllowSearch(allow ? VARIANT_TRUE : VARIANT_FALSE);
        set->AddFileType(t.get());
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    set->SaveToFile(BStr::fromUtf8(file.string()).get(), &ok);
    ASSERT_EQ(ok, VARIANT_TRUE);
}

class FileDet : public ::testing::Test {
protected:
    void SetUp() override {
        ReleaseFileTypes();
        frmPasser().setAppPath(app.path().string());
    }
    void TearDown() override {
        ReleaseFileTypes();
        frmPasser().setAppPath("");
    }
    void registerServer() { registerSigcat(sigcatModule()); }

    TempDir app;
    TempDir home;
    ScopedEnv registry{"CAMRESCUE_REGISTRY", (home / "registry").string().c_str()};
};

}  // namespace

TEST_F(FileDet, LoadsTheTablesAndLooksUpTrimmedUpperCaseExtensions) {
    registerServer();
    writeCatalogue(app / "settings.kqz", {{"jpg", true}, {"Cr2", true}, {"jp", true}, {"txt", false}});
    LoadFileTypes();
    ASSERT_NE(FileTypesCatalogue(), nullptr);
    // EditMode false: the type not to be scanned for is not loaded.
    EXPECT_EQ(FileTypeCount(), 3);
    EXPECT_EQ(FileTypeExtensions(), std::vector<std::string>({"JPG", "CR2", "JP "}));
    EXPECT_EQ(FileTypeSearchFlags(), std::vector<bool>({true, true, true}));

    struct Case {
        const char* ext;
        bool allowed;
    };
    for (Case c : {Case{"jpg", true}, Case{" jpg ", true}, Case{"JPG", true}, Case{"cr2", true}, Case{"txt", false},
                   Case{"jp", false},  // the table keeps the padding, the looked-up text is trimmed
                   Case{"JP ", false}, Case{"", false}, Case{"jpeg", false}})
        EXPECT_EQ(IsSearchAllowed(c.ext), c.allowed) << '"' << c.ext << '"';
}

TEST_F(FileDet, TheShippedCatalogueAllowsTheCameraTypes) {
    registerServer();
    frmPasser().setAppPath("");
    LoadFileTypes(binDir().string());  // the build's program folder
    for (const char* ext : {"JPG", "thm", "CR2", "nef", "MOV", "MP4", "AVI", "WAV", "MP3", "BMP"})
        EXPECT_TRUE(IsSearchAllowed(ext)) << ext;
    EXPECT_FALSE(IsSearchAllowed("EXE"));
}

TEST_F(FileDet, AMissingFileRaisesTheLoadErrorAndKeepsTheEmptyCatalogue) {
    registerServer();
    try {
        LoadFileTypes();
        FAIL() << "expected an error";
    } catch (const RaisedError& e) {
        EXPECT_EQ(e.description(), "Unable to load file type data from settings.kqz");
        EXPECT_EQ(e.source(), "Quorvane 4");
        EXPECT_EQ(e.number(), 53);
    }
    EXPECT_NE(FileTypesCatalogue(), nullptr);
    EXPECT_FALSE(IsSearchAllowed("jpg"));

    // The page loads once: a file that appears later is not read.
    writeCatalogue(app / "settings.kqz", {{"jpg", true}});
    EXPECT_NO_THROW(LoadFileTypes());
    EXPECT_FALSE(IsSearchAllowed("jpg"));

    // A new page instance loads again.
    ReleaseFileTypes();
    LoadFileTypes();
    EXPECT_TRUE(IsSearchAllowed("jpg"));
}

TEST_F(FileDet, ASecondLoadReadsNothing) {
    registerServer();
    writeCatalogue(app / "settings.kqz", {{"jpg", true}});
    LoadFileTypes();
    ISupportedFileTypes* first = FileTypesCatalogue();
    writeCatalogue(app / "settings.kqz", {{"png", true}});
    LoadFileTypes();
    EXPECT_EQ(FileTypesCatalogue(), first);
    EXPECT_TRUE(IsSearchAllowed("jpg"));
    EXPECT_FALSE(IsSearchAllowed("png"));

    // Released: the lookup answers false, the tables keep their content.
    ReleaseFileTypes();
    EXPECT_EQ(FileTypesCatalogue(), nullptr);
    EXPECT_FALSE(IsSearchAllowed("jpg"));
    EXPECT_EQ(FileTypeExtensions(), std::vector<std::string>({"JPG"}));
}

TEST_F(FileDet, AnUnregisteredServerIsReportedAndNothingIsHeld) {
    writeCatalogue(app / "settings.kqz", {{"jpg", true}});
    try {
        LoadFileTypes();
        FAIL() << "expected an error";
    } catch (const RaisedError& e) {
        EXPECT_EQ(e.number(), errnum::CannotCreateObject);
    }
    EXPECT_EQ(FileTypesCatalogue(), nullptr);
    EXPECT_FALSE(IsSearchAllowed("jpg"));
    // Nothing is held, so the next load tries again.
    registerServer();
    LoadFileTypes();
    EXPECT_TRUE(IsSearchAllowed("jpg"));
}
