/*
 * Drives the image viewer: picks the result folder for the selected view, lists and filters its
 * files, and hands the names with their pictures to the ViewerView. load, optionChanged and
 * setFilter all lead to showView, which reads the folder and its check index and ends in
 * fillThumbnails. files_, index_ and shownFolder_ describe the same folder and change together.
 * The order of files_ is also the order of the thumbnails, and openItem depends on that.
 */
#include "camrescue/viewer/ViewerLogic.h"

#include "camrescue/carve/formats/Format.h"

#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/Settings.h"
#include "camrescue/shell/ShellOpen.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace camrescue {

std::string ResultFolder(const std::string& baseFolder, ViewKind kind) {
    // The closing slash is relied on later: showView cuts it off for mkdir, and openItem appends
    // file names straight to the folder.
    return baseFolder + kRecoveredDeviceFolder + (kind == ViewKind::Turbo ? "/Vudev Azoz/" : "/Deep Scan/");
}

std::string GetExtensionName(const std::string& fileName) {
    // The folder part goes first, so that a dot in a folder name is not taken for an extension:
    // "/a.b/file" gives an empty string, "x.tar.gz" gives "gz".
    const std::size_t slash = fileName.find_last_of('/');
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

PictureKind PictureKindOf(const std::string& fileName) {
    const formats::Format* format = formats::FormatOfName(fileName);
    if (!format) return PictureKind::Unknown;
    switch (format->thumb) {
        // Of the formats marked as their own thumbnail only JPEG files are shown directly; the
        // others get the unknown picture.
        case formats::Thumb::Itself: return format->check == formats::Check::Jpeg ? PictureKind::Itself : PictureKind::Unknown;
        case formats::Thumb::Heif: return PictureKind::Heif;
        case formats::Thumb::RawPreview: return PictureKind::Raw;
        case formats::Thumb::VideoFrame: return PictureKind::Movie;
        case formats::Thumb::Sound: return PictureKind::Music;
        case formats::Thumb::None: break;
    }
    return PictureKind::Unknown;
}

std::string PlaceholderPicture(PictureKind kind, const std::string& programFolder) {
    switch (kind) {
        // Empty because such a file is its own picture; PictureFor builds that path itself and
        // does not come here for it.
        case PictureKind::Itself: return {};
        case PictureKind::Movie: return programFolder + "/Images/movie.jpg";
        case PictureKind::Music: return programFolder + "/Images/music.jpg";
        case PictureKind::Raw: return programFolder + "/Images/RAW.jpg";
        case PictureKind::Heif:
        case PictureKind::Unknown: break;
    }
    return programFolder + "/Images/unknown.jpg";
}

std::string PictureFor(const std::string& folder, const std::string& fileName, const std::string& programFolder) {
    const PictureKind kind = PictureKindOf(fileName);
    if (kind == PictureKind::Itself) {
        std::string f = folder;
        if (!f.empty() && f.back() != '/') f += '/';
        return f + fileName;
    }
    return PlaceholderPicture(kind, programFolder);
}

// On failure names is left empty and err holds the errno of opendir, which showView uses to tell a
// missing folder from an unreadable one.
bool ListFolderFiles(const std::string& folder, std::vector<std::string>& names, int& err) {
    names.clear();
    err = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        err = errno;
        return false;
    }
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    while (dirent* e = ::readdir(dir)) {
        // Skips hidden files as well as the "." and ".." entries.
        if (e->d_name[0] == '.') continue;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is listed. An entry that cannot
        // be examined is left out without failing the whole listing.
        if (::stat((prefix + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    // readdir gives no fixed order, while ShownFiles needs sorted names to decide which duplicate
    // to keep. The order is by bytes: "IMG_10" comes before "IMG_2".
    std::sort(names.begin(), names.end());
    return true;
}

// ---------------------------------------------------------------------------

ViewerLogic::ViewerLogic(ViewerView& view, const ImageViewerTexts& texts, std::string programFolder)
    : view_(view), texts_(texts), programFolder_(std::move(programFolder)) {}

void ViewerLogic::load() {
    // Only a load lifts this flag, so loading again is what makes the viewer look for the folders
    // once more.
    folderMissing_ = false;
    showView(selected_);
}

void ViewerLogic::optionChanged(ViewKind changed, bool nowSelected) {
    view_.clearThumbnails();
    files_.clear();
    const ViewKind other = changed == ViewKind::Turbo ? ViewKind::Deep : ViewKind::Turbo;
    // With two views, one being switched off means the other is on: Turbo reported as no longer
    // selected shows Deep.
    showView(nowSelected ? changed : other);
}

void ViewerLogic::setFileListPath(const std::string& folder) {
    shownFolder_ = folder;
    files_.clear();
    // The index is keyed by bare file name, so entries kept from another folder could be matched
    // to the wrong files.
    index_.clear();
}

void ViewerLogic::setFilter(ViewFilter filter) {
    filter_ = filter;
    // showView does not remove old thumbnails, so they must go before it adds new ones.
    view_.clearThumbnails();
    files_.clear();
    showView(selected_);
}

// The pointer leads into index_ and must not be kept across a change of folder or filter. Null
// means the index does not list the file.
const verify::FileCheck* ViewerLogic::checkOf(const std::string& fileName) const {
    const auto it = index_.find(fileName);
    return it != index_.end() ? &it->second : nullptr;
}

void ViewerLogic::showView(ViewKind kind) {
    selected_ = kind;
    view_.setSelectedView(kind);
    // 1. The folders.
    baseFolder_ = DestinationBaseFolder(true);
    const std::string folder = ResultFolder(baseFolder_, kind);
    // 2. The view words.
    firstViewWord_ = kind == ViewKind::Turbo ? texts_.turboViewName() : texts_.deepViewName();
    secondViewWord_ = kind == ViewKind::Turbo ? texts_.deepViewName() : texts_.turboViewName();
    // 3. Once the result folders were found missing the views stay empty.
    if (folderMissing_) return;
    // 4. The file list and the thumbnails.
    setFileListPath(folder);
    int err = 0;
    if (ListFolderFiles(folder, files_, err)) {
        index_ = verify::ReadCheckIndex(folder);
        // The filtered list replaces the full one, so that an index from the view finds the file
        // whose thumbnail was added at that place.
        files_ = ShownFiles(files_, index_, filter_);
        fillThumbnails();
        return;
    }
    if (err != ENOENT && err != ENOTDIR) {
        // A folder that exists but cannot be read: say so instead of showing
        // an empty view.
        const RaisedError e = errorFromErrno(err, "frmView", true);
        ui().message(texts_.errorWord() + " " + std::to_string(e.number()) + ". " + e.description(), texts_.caption(),
                     Icon::Critical);
        return;
    }
    // 5. The folder does not exist: create it; a missing parent means no
    // recovery has been run yet.
    std::string withoutSlash = folder.substr(0, folder.size() - 1);
    // mkdir makes one level only, so ENOENT here means that the parent folder is missing.
    if (::mkdir(withoutSlash.c_str(), 0777) != 0 && errno == ENOENT) {
        ui().message(texts_.missingFolderText1() + "\r\n\r\n" + texts_.missingFolderText2(), texts_.missingFolderTitle(),
                     Icon::Information);
        // Keeps the message from coming back each time the view or the filter changes. The parent
        // is still created below, so a later load can make the result folder itself.
        folderMissing_ = true;
        const std::string parent = baseFolder_ + kRecoveredDeviceFolder;
        ::mkdir(parent.c_str(), 0777);
        setFileListPath(parent + "/");
        return;
    }
    setFileListPath(folder);
    ListFolderFiles(folder, files_, err);
    fillThumbnails();
}

void ViewerLogic::fillThumbnails() {
    if (!files_.empty()) {
        addingShown_ = true;
        view_.setStatus(texts_.addingStatus(), true);
        // Lets the view handle waiting events before the loop below keeps this thread busy.
        view_.pumpEvents();
        view_.startStatusTimer();
        for (const std::string& name : files_) view_.addThumbnail(name, PictureFor(shownFolder_, name, programFolder_));
        return;
    }
    addingShown_ = false;
    // The first word names the view that turned out empty, the second the other view; showView
    // must have set both before this runs.
    view_.setStatus(texts_.noFilesPart1() + firstViewWord_ + texts_.noFilesPart2() + secondViewWord_ +
                        texts_.noFilesPart3(),
                    true);
}

void ViewerLogic::openItem(int index) {
    // An index outside the list is ignored without a message.
    if (index < 0 || static_cast<std::size_t>(index) >= files_.size()) return;
    const std::string file = shownFolder_ + files_[static_cast<std::size_t>(index)];
    const bool opened = ShellOpen(file);
    ui().pumpEvents();
    if (!opened) ui().message(texts_.cannotOpenText(), texts_.cannotOpenTitle(), Icon::Critical);
}

void ViewerLogic::timerTick() {
    // Only the adding status goes away; the no-files status stays.
    if (!addingShown_) return;
    // Cleared so that further ticks do nothing until files are added again.
    addingShown_ = false;
    view_.setStatus(texts_.addingStatus(), false);
}

}  // namespace camrescue
