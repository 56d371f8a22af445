#pragma once
// The recovered files viewer without widgets: which folder each view shows,
// the picture each file is shown with (the file itself for JPEG pictures, a
// placeholder of its kind otherwise), the missing-folder and no-files
// statuses, and opening a file with the system's program. The desktop page
// binds a ViewerView to it; tests use ViewerRecord.

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/verify/CheckIndex.h"
#include "camrescue/viewer/ShownFiles.h"

#include <string>
#include <vector>

namespace camrescue {

enum class ViewKind { Turbo, Deep };

// The result folders below the destination base folder (which ends with "/").
inline constexpr const char* kRecoveredDeviceFolder = "My Recovered Device";
std::string ResultFolder(const std::string& baseFolder, ViewKind kind);  // ends with "/"

// The kind of picture a file is shown with, by its extension's format.
enum class PictureKind { Itself, Heif, Movie, Music, Raw, Unknown };

// The text after the last point of the name ("" when there is none).
std::string GetExtensionName(const std::string& fileName);
PictureKind PictureKindOf(const std::string& fileName);
// The placeholder file of a kind: programFolder + "/Images/movie.jpg" and so
// on; empty for Itself.
std::string PlaceholderPicture(PictureKind kind, const std::string& programFolder);
// The picture of a file: its own full path for a JPEG picture, else the placeholder.
std::string PictureFor(const std::string& folder, const std::string& fileName, const std::string& programFolder);

// The files of a folder (not of its sub-folders, no hidden files), sorted by
// name. Returns false when the folder cannot be listed (err: the errno value).
bool ListFolderFiles(const std::string& folder, std::vector<std::string>& names, int& err);

// The page's controls as the viewer logic sets them.
class ViewerView {
public:
    virtual ~ViewerView() = default;
    virtual void clearThumbnails() = 0;                                          // empty ImgThumb
    virtual void addThumbnail(const std::string& caption, const std::string& picture) = 0;
    virtual void setStatus(const std::string& text, bool visible) = 0;           // lblStatus
    virtual void startStatusTimer() = 0;                                         // Timer1: hides lblStatus later
    virtual void setSelectedView(ViewKind kind) = 0;                             // xpTurbo / xpDeep
    // Lets the page repaint before a long pass (the message loop runs once).
    virtual void pumpEvents() {}
};

class ViewerRecord : public ViewerView {
public:
    struct Item {
        std::string caption;
        std::string picture;
    };
    void clearThumbnails() override { items.clear(); }
    void addThumbnail(const std::string& c, const std::string& p) override { items.push_back({c, p}); }
    void setStatus(const std::string& t, bool v) override { status = t; statusVisible = v; }
    void startStatusTimer() override { ++timerStarts; }
    void setSelectedView(ViewKind k) override { selected = k; }

    std::vector<Item> items;
    std::string status;
    bool statusVisible = false;
    int timerStarts = 0;
    ViewKind selected = ViewKind::Turbo;
};

class ViewerLogic {
public:
    ViewerLogic(ViewerView& view, const ImageViewerTexts& texts, std::string programFolder);

    // Page load (after the texts are loaded): shows the selected view.
    void load();
    // xpTurbo or xpDeep changed: nowSelected tells whether the changed option is
    // selected now; when not, the other one is selected and shown.
    void optionChanged(ViewKind changed, bool nowSelected);
    // Shows a view (reads DestDir again and rebuilds from the folder's content).
    void showView(ViewKind kind);
    // The item-opened event: opens the file with the system's program; the
    // cannot-open box when that fails.
    void openItem(int index);
    // Timer1's tick: hides the adding status (the no-files status stays).
    void timerTick();
    // Whole only, damaged only or all files: the shown view is filled again.
    void setFilter(ViewFilter filter);
    ViewFilter filter() const { return filter_; }
    // The check of a shown file from its folder's index; nullptr when it has none.
    const verify::FileCheck* checkOf(const std::string& fileName) const;

    ViewKind selectedView() const { return selected_; }
    bool folderMissing() const { return folderMissing_; }
    const std::string& baseFolder() const { return baseFolder_; }
    const std::string& shownFolder() const { return shownFolder_; }   // the file list's path
    const std::vector<std::string>& files() const { return files_; } // the file list's entries

private:
    void fillThumbnails();
    void setFileListPath(const std::string& folder);

    ViewerView& view_;
    const ImageViewerTexts& texts_;
    std::string programFolder_;
    ViewKind selected_ = ViewKind::Turbo;
    bool folderMissing_ = false;
    bool addingShown_ = false;
    std::string baseFolder_;
    std::string shownFolder_;
    std::string firstViewWord_, secondViewWord_;
    std::vector<std::string> files_;
    ViewFilter filter_ = ViewFilter::All;
    verify::CheckIndex index_;
};

}  // namespace camrescue
