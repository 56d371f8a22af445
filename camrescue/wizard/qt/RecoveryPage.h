#pragma once
// The recovery page frmMain: the drive list (with "Open disk image..."), Start,
// Stop and Back, and the run's statistics. The drive list and the run are the
// UI-free DriveList and RecoveryRun; this page shows what they set.

#include "camrescue/shell/DriveList.h"
#include "camrescue/device/DriveWatcher.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/qt/PageWindow.h"
#include "camrescue/wizard/RecoveryRun.h"
#include "camrescue/wizard/RunRateLine.h"
#include "camrescue/wizard/qt/ResultPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QTimer>

#include <memory>

namespace camrescue {

// The note for a drive source the user may not read (empty when it can be
// read or fails for another reason): which group to join, or sudo/pkexec.
std::string DriveRightsHint(const std::string& source);
// What a card's owner and group allow, and the hint they give.
struct DriveRightsFacts {
    bool groupMayRead = false;
    std::string group;   // its group's name ("" when unknown)
    std::string owner;   // its owner's name
};
std::string DriveRightsText(const std::string& source, const DriveRightsFacts& facts);

class RecoveryPage : public PageWindow, public RecoveryView, public DriveListView {
    Q_OBJECT
public:
    explicit RecoveryPage(QWidget* parent = nullptr);
    ~RecoveryPage() override;

    // Page load: texts, drive list.
    void load();

    // The page's commands.
    void xpbutStart_Click();
    // The result page's Deep Scan Now: the Deep Scan alone on the last run's drive.
    void deepScanNow();
    void openDamagedFile(const std::string& path);
    void xpbutStop_Click();
    void xpbutBack_Click();
    void xpbutRescan_Click();
    void butGetAll_Click();
    void butOpenImage_Click();
    // Attaches a disk image and selects its (first) drive; false after
    // telling why it cannot be used.
    bool openImage(const std::string& path);
    // The whole-disk box shows for a drive that is one partition of a disk.
    void updateWholeDiskBox();
    void DriveBox_Click(int index);
    void Label5_Click();
    // A drive came or went: the list is made again a moment later (a card
    // brings its reader's, its disk's and its partitions' news at once).
    void drivesChanged();
    // The run is over and the user did not go on to the viewer: the page
    // keeps its result until the user leaves it.
    void showResult(const RecoveryOutcome& outcome);
    bool resultShown() const { return resultShown_; }
    void openResultFolder();
    void viewResultFiles();

    // The selected drive's facts as the run takes them.
    SelectedDrive selectedDrive() const;
    DriveList& driveList() { return *driveList_; }
    RecoveryRun& run() { return *run_; }
    const RecoveryWizardTexts& texts() const { return texts_; }
    const RecoveryOutcome& lastOutcome() const { return lastOutcome_; }
    bool startCommandEnabled() const { return startCommandEnabled_; }
    bool running() const { return running_; }
    // Whether the run shows its progress bar now.
    bool ProgressVisibleNow() const { return progressVisible; }

    // Called with each run's outcome before the page acts on its final
    // choice (tests, screenshots).
    std::function<void(const RecoveryOutcome&)> onRunFinished;

    // Controls.
    QLabel* lblSearchStatus;
    QLabel* lblSelect;
    QComboBox* DriveBox;
    QPushButton* butOpenImage;
    QPushButton* butRecent;    // the images opened last
    QCheckBox* chkWholeDisk;   // the Deep Scan covers the selected partition's whole disk
    QCheckBox* chkDeepScan;    // the Deep Scan follows the file system pass
    QPushButton* xpbutRescan;
    QPushButton* butGetAll;
    QLabel* lblStatistics;
    QLabel* lblNoFiles;
    QLabel* lblFileFoundLabel;
    QLabel* lblCur;
    QLabel* lblCurrentLabel;
    QLabel* LabelStatus;
    QLabel* LabelInfoStatusLabel;
    QLabel* LabelProgress;
    QProgressBar* ProgressBar;
    QLabel* LabelRate;   // how much of the pass is done, its speed, the time left
    LinkLabel* Label5Link;
    ResultPanel* resultPanel;
    QPushButton* xpbutStart;
    QPushButton* xpbutStop;
    QPushButton* xpbutBack;

    // RecoveryView
    void changed(const char* control) override;

    // DriveListView
    void clearDriveBox() override;
    void addDriveBoxEntry(const std::string& text, const std::string& driveName) override;
    void setDriveBoxSelection(int index) override;
    void setDriveBoxVisible(bool visible) override;
    void setSelectLabelVisible(bool visible) override;
    void setSearchStatus(const std::string& text) override;
    void setInfoStatus(const std::string& text) override;
    void setInfoMedia(const std::string& text) override { infoMedia_ = text; }
    void setInfoBytesPerSec(const std::string& text) override { infoBytesPerSec_ = text; }
    void setInfoCapacity(const std::string& text) override { infoCapacity_ = text; }
    void setInfoFileSystem(const std::string& text) override;
    void setSecAtOnceMaximum(int maximum) override;
    void setSecAtOnce(int value) override;
    void setRetryMinimum(int minimum) override;
    void setRescanEnabled(bool enabled) override;
    void setStartButtonEnabled(bool enabled) override;
    void setStartCommandEnabled(bool enabled) override { startCommandEnabled_ = enabled; }

    // During a run, Yes to the close question stops it and ends the program
    // when the run is over.
    void requestClose() override;

protected:
    void unload() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A disk image dropped onto the window is opened.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    RunRateLine rateLine_;
    // A run on the drive (addTo: the run before, whose result the Deep Scan
    // alone adds to), then its result or the page its final choice names.
    void runOn(const SelectedDrive& drive, const RecoveryOutcome* addTo);
    void syncControls();
    void fillRecentImages();
    // After a listing: a card the user may not read gets one note on how to
    // get the rights.
    void checkDriveRights();
    void showCurrent();
    void showRate();
    void showStatus();

    RecoveryWizardTexts texts_;
    std::string language_;
    std::unique_ptr<DriveList> driveList_;
    std::unique_ptr<RecoveryRun> run_;
    RecoveryOutcome lastOutcome_;
    SelectedDrive lastDrive_;   // the drive of the last run (Deep Scan Now)
    std::string lastCard_;      // and what was in it: source, size, first sector
    static std::string CardPrint(const SelectedDrive& drive);
    bool startCommandEnabled_ = false;
    bool running_ = false;
    bool resultShown_ = false;
    bool closeAfterRun_ = false;
    std::string resultFolder_;
    bool driveBoxVisible_ = true;
    std::string infoMedia_, infoBytesPerSec_, infoCapacity_;
    int secAtOnceMaximum_ = 0;
    int secAtOnce_ = 0;
    int retryMinimum_ = 1;
    int retryCount_ = 3;
    std::vector<std::string> rightsNoted_;
    QPoint dragStart_;
    bool dragging_ = false;
    QTimer* relist_ = nullptr;
    std::unique_ptr<DriveWatcher> driveWatcher_;   // last: stops before the page goes
    std::unique_ptr<ClosingUserInterface> quietUi_;   // the boxes of a run being closed
    UserInterface* loudUi_ = nullptr;
};

}  // namespace camrescue
