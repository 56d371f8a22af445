/*
 * Keeps one program-wide file type catalogue and plain tables copied out of it, so that extension
 * lookups need not call the component. LoadFileTypes fills both. The lookups answer from the
 * tables, but only while the catalogue is held. ReleaseFileTypes drops the catalogue and leaves
 * the tables as they were.
 */
#include "camrescue/wizard/filedet.h"

#include "camrescue/platform/RaisedError.h"
#include "camrescue/catalogue/SigcatClient.h"
#include "camrescue/shell/TextStore.h"

#include <cctype>
#include <filesystem>

// The catalogue library's component types.
using namespace sigcat;

namespace camrescue {

namespace {

// The two vectors run in parallel: index i in each is item i of the catalogue, and count is their
// common length.
struct FileTypeTables {
    ComPtr<ISupportedFileTypes> catalogue;
    std::int32_t count = 0;
    std::vector<std::string> extensions;
    std::vector<bool> search;
};

FileTypeTables& tables() {
    static FileTypeTables t;
    return t;
}

std::string upperAscii(std::string s) {
    // std::toupper is undefined for negative values other than EOF, and bytes above 127 are
    // negative where char is signed.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

}  // namespace

void LoadFileTypes(const std::string& fallbackFolder) {
    FileTypeTables& t = tables();
    if (t.catalogue) return;

    // Raises when the component cannot be created; no catalogue is held then.
    auto catalogue = createSigcatObject<ISupportedFileTypes>(CLSID_SupportedFileTypes);
    // Held before the file is read, so after a failed load the next call returns at once instead
    // of raising again.
    t.catalogue = catalogue;
    catalogue->put_EditMode(VARIANT_FALSE);

    std::filesystem::path folder = frmPasser().appPath();
    if (folder.empty()) folder = fallbackFolder;
    if (folder.empty()) folder = ".";
    VARIANT_BOOL loaded = VARIANT_FALSE;
    BStr name = BStr::fromUtf8((folder / kFileTypesFile).string());
    if (FAILED(catalogue->LoadFromFile(name.get(), &loaded)) || !loaded) {
        // The tables describe the held catalogue, which is empty now: left
        // from an earlier page they would still allow the old types.
        t.count = 0;
        t.extensions.clear();
        t.search.clear();
        throw RaisedError(errnum::FileNotFound, kFileTypesErrorSource,
                          std::string("Unable to load file type data from ") + kFileTypesFile);
    }

    LONG count = 0;
    catalogue->get_ItemCount(&count);
    if (count < 0) count = 0;
    if (count > 32767) count = 32767;  // items are addressed by a signed 16-bit index
    t.count = count;
    // Each slot starts as an empty extension with searching off, so an item that comes back null
    // is skipped without shifting the indexes after it.
    t.extensions.assign(static_cast<std::size_t>(count), std::string());
    t.search.assign(static_cast<std::size_t>(count), false);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<ISupportedFileType> type;
        catalogue->get_FileType(static_cast<SHORT>(i), type.put());
        if (!type) continue;
        BStr ext;
        type->get_FileExtension(ext.put());
        VARIANT_BOOL allow = VARIANT_FALSE;
        type->get_AllowSearch(&allow);
        t.extensions[static_cast<std::size_t>(i)] = upperAscii(ext.utf8());
        t.search[static_cast<std::size_t>(i)] = allow != 0;
    }
}

bool IsSearchAllowed(const std::string& strExt) {
    const FileTypeTables& t = tables();
    if (!t.catalogue) return false;
    const std::string wanted = upperAscii(trimmed(strExt));
    // A request for " jpg " is compared as "JPG". If an extension is listed twice, the first entry
    // decides.
    for (std::size_t i = 0; i < t.extensions.size(); ++i)
        if (t.extensions[i] == wanted) return t.search[i];
    return false;
}

bool CatalogueHeld() { return tables().catalogue != nullptr; }

// An extension that is not listed gives false here as well as in IsSearchAllowed, so the two are
// not opposites: false here can mean "allowed" or "unknown".
bool IsSearchTurnedOff(const std::string& strExt) {
    const FileTypeTables& t = tables();
    if (!t.catalogue) return false;
    const std::string wanted = upperAscii(trimmed(strExt));
    for (std::size_t i = 0; i < t.extensions.size(); ++i)
        if (trimmed(t.extensions[i]) == wanted) return !t.search[i];
    return false;
}

ISupportedFileTypes* FileTypesCatalogue() { return tables().catalogue.get(); }

void ReleaseFileTypes() { tables().catalogue.reset(); }

std::int32_t FileTypeCount() { return tables().count; }
const std::vector<std::string>& FileTypeExtensions() { return tables().extensions; }
const std::vector<bool>& FileTypeSearchFlags() { return tables().search; }

}  // namespace camrescue
