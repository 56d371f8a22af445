#pragma once
// The drive list of the recovery page without widgets: lists the removable
// drives with their capacity, and on selection sets the drive facts and the
// sector settings the scans use. The desktop page and camrescue-cli bind a
// DriveListView to it; the tests use DriveListRecord.

#include "camrescue/device/CapacityText.h"
#include "camrescue/device/DiskSpace.h"
#include "camrescue/device/DriveOpen.h"
#include "camrescue/platform/UserInterface.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace camrescue {

// The [RecoveryWizard] lines the drive list shows; the page fills them from
// its language section.
struct DriveListTexts {
    std::string errorWord;         // line 15: first word of the page's error boxes
    std::string statusReady;       // line 18: a drive is ready
    std::string boxTitle;          // line 27: title of the page's warning and error boxes
    std::string statusCannotOpen;  // line 50: the selected drive cannot be opened
    std::string unusableDrive;     // line 51: text of the unusable-drive message
    std::string noDriveStrings;    // line 59: no logical drives at all
    std::string noMedia;           // line 60: capacity text of a reader without a medium (get-all)
    std::string getAllPrefix;      // line 61: first word of a get-all entry
    std::string notReadable;       // instead of the size of a card this user may not read
    std::string noDrives1;         // line 62
    std::string noDrives2;         // line 63
    std::string found1;            // line 64: before the count
    std::string found2;            // line 65: after the count
    std::string found3;            // line 66
    std::string found4;            // line 67

    // From the section's value lines in order (lines[0] is line 1); lines the
    // section lacks give empty texts.
    static DriveListTexts fromSection(const std::vector<std::string>& lines);
    // From a function giving value line n of the section (1-based).
    static DriveListTexts fromLine(const std::function<std::string(int)>& line);
};

// The page's named controls as far as the drive list sets them.
class DriveListView {
public:
    virtual ~DriveListView() = default;
    virtual void clearDriveBox() = 0;                     // DriveBox and the hidden ListBoxDrives
    virtual void addDriveBoxEntry(const std::string& text, const std::string& driveName) = 0;
    // Marks an entry as selected; must not call back into the drive list.
    virtual void setDriveBoxSelection(int index) = 0;
    virtual void setDriveBoxVisible(bool visible) = 0;    // DriveBox
    virtual void setSelectLabelVisible(bool visible) = 0; // lblSelect
    virtual void setSearchStatus(const std::string& text) = 0;   // lblSearchStatus
    virtual void setInfoStatus(const std::string& text) = 0;     // LabelInfoStatus
    virtual void setInfoMedia(const std::string& text) = 0;      // LabelInfoMedia (hidden)
    virtual void setInfoBytesPerSec(const std::string& text) = 0;// LabelInfoBytesPerSec (hidden)
    virtual void setInfoCapacity(const std::string& text) = 0;   // LabelInfoCapacity (hidden)
    // The selected card's file system and label ("exFAT, label CANON").
    virtual void setInfoFileSystem(const std::string& text) { (void)text; }
    // UpDownSecAtOnce and UpDownRetry; a value out of the control's range may
    // raise the invalid-property-value error (380).
    virtual void setSecAtOnceMaximum(int maximum) = 0;
    virtual void setSecAtOnce(int value) = 0;
    virtual void setRetryMinimum(int minimum) = 0;
    virtual void setRescanEnabled(bool enabled) = 0;       // xpbutRescan
    virtual void setStartButtonEnabled(bool enabled) = 0;  // xpbutStart
    virtual void setStartCommandEnabled(bool enabled) = 0; // the page's Start command
};

// A view that keeps what the page would show.
class DriveListRecord : public DriveListView {
public:
    void clearDriveBox() override { driveBox.clear(); listBoxDrives.clear(); selectedIndex = -1; }
    void addDriveBoxEntry(const std::string& text, const std::string& driveName) override {
        driveBox.push_back(text);
        listBoxDrives.push_back(driveName);
    }
    void setDriveBoxSelection(int index) override { selectedIndex = index; }
    void setDriveBoxVisible(bool v) override { driveBoxVisible = v; }
    void setSelectLabelVisible(bool v) override { selectLabelVisible = v; }
    void setSearchStatus(const std::string& t) override { searchStatus = t; }
    void setInfoStatus(const std::string& t) override { infoStatus = t; }
    void setInfoMedia(const std::string& t) override { infoMedia = t; }
    void setInfoBytesPerSec(const std::string& t) override { infoBytesPerSec = t; }
    void setInfoCapacity(const std::string& t) override { infoCapacity = t; }
    void setInfoFileSystem(const std::string& t) override { infoFileSystem = t; }
    void setSecAtOnceMaximum(int m) override { secAtOnceMaximum = m; }
    void setSecAtOnce(int v) override { secAtOnce = v; }
    void setRetryMinimum(int m) override { retryMinimum = m; }
    void setRescanEnabled(bool e) override { rescanEnabled = e; }
    void setStartButtonEnabled(bool e) override { startButtonEnabled = e; }
    void setStartCommandEnabled(bool e) override { startCommandEnabled = e; }

    std::vector<std::string> driveBox;
    std::vector<std::string> listBoxDrives;
    int selectedIndex = -1;
    bool driveBoxVisible = true;
    bool selectLabelVisible = true;
    std::string searchStatus, infoStatus, infoMedia, infoBytesPerSec, infoCapacity, infoFileSystem;
    int secAtOnceMaximum = 0;
    int secAtOnce = 0;
    int retryMinimum = 0;
    bool rescanEnabled = false;
    bool startButtonEnabled = false;
    bool startCommandEnabled = false;
};

class DriveList {
public:
    // One listed drive: the entry text, its bare name ("E:") and drive number.
    struct Entry {
        std::string text;
        std::string name;
        std::uint8_t drive = 0;
    };

    // decimalSeparator: the locale's, unless a test fixes it.
    DriveList(DriveListView& view, DriveListTexts texts, std::string decimalSeparator = {});

    // Page load: clears the get-all flag and lists. Load, Rescan and get-all
    // first refresh the drive map, so cards inserted since are found.
    void load();
    // Rescan: clears the drive box and lists again.
    void rescan();
    // butGetAll: clears the drive box and lists every removable drive, also
    // readers without a medium.
    void getAll();

    void listDrives();
    void getDriveCapacityText(const std::string& name);
    // A selection in the drive box; the drive comes from the listing's record.
    void selectDrive(int index);

    const std::vector<Entry>& entries() const { return entries_; }
    int listedCount() const { return listedCount_; }
    int selectedIndex() const { return selectedIndex_; }
    const std::string& capacityText() const { return capacityText_; }
    bool getAllFlag() const { return getAllFlag_; }
    std::uint8_t driveNumber() const { return driveNumber_; }
    const DriveGeometry& geometry() const { return geometry_; }
    // The sector settings as last set (0 until a drive was selected).
    int secAtOnce() const { return secAtOnce_; }
    int secAtOnceMaximum() const { return secAtOnceMaximum_; }
    int retryMinimum() const { return retryMinimum_; }
    // The hidden facts as last set.
    const std::string& infoMedia() const { return infoMedia_; }
    const std::string& infoBytesPerSec() const { return infoBytesPerSec_; }
    const std::string& infoCapacity() const { return infoCapacity_; }
    const std::string& infoFileSystem() const { return infoFileSystem_; }
    const DriveListTexts& texts() const { return texts_; }

private:
    void selectionError(const class RaisedError& e);

    DriveListView& view_;
    DriveListTexts texts_;
    std::string separator_;
    std::vector<Entry> entries_;
    int listedCount_ = 0;
    int selectedIndex_ = -1;
    std::string capacityText_ = "0MB";
    bool getAllFlag_ = false;
    std::uint8_t driveNumber_ = 0;
    DriveGeometry geometry_;
    int secAtOnce_ = 0;
    int secAtOnceMaximum_ = 0;
    int retryMinimum_ = 0;
    std::string infoMedia_, infoBytesPerSec_, infoCapacity_, infoFileSystem_;
};

// The characters of text from the 1-based position start up to, not
// including, the first occurrence of marker outside double quotes and
// parentheses; all the rest when there is none.
std::string GetString(int start, const std::string& text, const std::string& marker);


// The drive type word of LabelInfoMedia: "Removable", "Fixed", "Remote",
// "CD-ROM", "RAMdisk", or empty.
std::string DriveTypeWord(unsigned driveType);

// Sectors per read of the scans: the smaller of 2,048,000 / bytesPerSector
// and totalSectors / 100, never below 1.
struct SectorSettings {
    int secAtOnceMaximum = 0;
    int secAtOnce = 0;
};
SectorSettings ComputeSectorSettings(std::int32_t bytesPerSector, std::int64_t totalSectors);

}  // namespace camrescue
