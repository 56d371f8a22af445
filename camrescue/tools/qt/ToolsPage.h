#pragma once
// The tools page frmAdvTools: back up, restore or securely erase a card, change
// the folder for recovered files, or the CD/DVD option. The three device
// tools are the UI-free DeviceTools routines; while one runs the page is
// disabled but for Cancel, which stops it, and shows its progress: bytes,
// speed and time left.

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/qt/PageWindow.h"
#include "camrescue/tools/DeviceTools.h"
#include "camrescue/tools/TransferProgress.h"

#include <QComboBox>
#include <QFileSystemModel>
#include <QProgressBar>
#include <QTreeView>

namespace camrescue {

class ToolsPage : public PageWindow, private DeviceToolsView {
    Q_OBJECT
public:
    explicit ToolsPage(QWidget* parent = nullptr);

    void load();
    void optBackup_Click();
    void optRestore_Click();
    void optSecureErase_Click();
    void optChangeDir_Click();
    void optCDDVD_Click();
    void cmdGo_Click();
    void cmdCancel_Click();
    void butDestOK_Click();
    void butDestCancel_Click();
    void DriveSelector_Change(int index);
    void FillDriveList();
    void ShowDestinationChooser();

    // The folder selected in lstDir (no trailing "/"), or empty.
    QString selectedFolder() const;
    // Selects a folder in lstDir (tests, and the chooser's start).
    void selectFolder(const QString& folder);

    const AdvancedToolsTexts& texts() const { return texts_; }
    bool cdDvdFlag() const { return cdDvd_; }
    int driveCount() const { return driveCount_; }
    const std::string& destinationFolder() const { return destinationFolder_; }
    const DeviceToolOutcome& lastOutcome() const { return lastOutcome_; }

    QLabel* Label6;
    QRadioButton* optBackup;
    QRadioButton* optRestore;
    QRadioButton* optSecureErase;
    QRadioButton* optChangeDir;
    QRadioButton* optCDDVD;
    QLabel* Label2;
    QComboBox* DriveBox;
    QLabel* lblNoDevice;
    QLabel* Label3;
    QComboBox* DriveSelector;
    QTreeView* lstDir;
    QPushButton* butDestOK;
    QPushButton* butDestCancel;
    QProgressBar* progress;
    QLabel* lblRescue;   // the backup's phase, read, bad and remaining bytes and speed
    QLabel* lblTransfer; // bytes done of the total, speed, time left
    QLabel* lblDest;     // where recovered files are saved now
    QPushButton* cmdGo;
    QPushButton* cmdCancel;

    // During a run, Yes to the close question stops the tool and ends the
    // program when it has stopped.
    void requestClose() override;

protected:
    void unload() override;

private:
    // DeviceToolsView
    void EnablePage() override;
    void ShowProgress(std::uint64_t done, std::uint64_t total) override;
    void ShowRescueProgress(const RescueProgress& p) override;
    // Cancel during a run: the tool stops at its next chunk.
    bool StopRequested() override { return stopRequested_; }
    void showDestination();

    void optionSelected();
    void setOptionsVisible(bool visible);
    void setChooserVisible(bool visible);
    void runTool(int which);
    std::uint8_t selectedDrive() const;
    QList<QRadioButton*> options() const;

    AdvancedToolsTexts texts_;
    std::string language_;
    bool cdDvd_ = false;
    bool running_ = false;
    bool stopRequested_ = false;
    bool closeAfterRun_ = false;
    TransferClock clock_;
    int driveCount_ = 0;
    std::string destinationFolder_;
    DeviceToolOutcome lastOutcome_;
    QFileSystemModel* dirs_;
    QButtonGroup* group_;
};

// The size text of the tools' drive list: "512.00 MB", "1.88 GB", ".50 MB".
std::string ToolsSizeText(double bytes, const std::string& decimalSeparator);

}  // namespace camrescue
