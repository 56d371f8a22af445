/*
 * Drives the recovery page: it lists the drives, runs a RecoveryRun on the chosen one, shows the
 * progress and then puts the result in place of the statistics. The run and the drive list are
 * both given the page itself as their screen; what they set is kept in plain fields, and
 * syncControls turns those fields into visible widgets. load has to come first, because it builds
 * run_ and driveList_. After that running_ and resultShown_ decide which actions are accepted. A
 * normal start and a later Deep Scan alone both go through runOn, and unload stops the run and
 * lets the catalogue go.
 */
#include "camrescue/wizard/qt/RecoveryPage.h"

#include "camrescue/device/DriveDevice.h"

#include "camrescue/deepscan/DeepScanPosition.h"

#include "camrescue/tools/TransferProgress.h"

#include "camrescue/device/MapGuardedDevice.h"

#include "camrescue/device/DriveDescription.h"
#include "camrescue/device/DriveMap.h"
#include "camrescue/platform/Folders.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/platform/qt/QtUserInterface.h"
#include "camrescue/shell/MainMenu.h"
#include "camrescue/shell/RecentImages.h"
#include "camrescue/shell/ShellOpen.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/wizard/RunSummary.h"
#include "camrescue/wizard/filedet.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace camrescue {

namespace {

QLabel* label(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

QPushButton* frameButton(QWidget* parent, const char* name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    // Auto-default is off so that a focused button inside the frame does not take the Enter key
    // from Start, which the constructor makes the default button.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// Builds the widgets and connections only. Texts, drives and the run come in load, so several
// labels stay blank until then.
RecoveryPage::RecoveryPage(QWidget* parent) : PageWindow("frmMain", 9495, 7095, parent) {
    webLink()->setObjectName(QStringLiteral("Label18"));
    QVBoxLayout* fl = frameLayout();

    // The drive list.
    lblSearchStatus = label(frame(), "lblSearchStatus");
    lblSearchStatus->setWordWrap(true);
    lblSearchStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fl->addWidget(lblSearchStatus);
    lblSelect = label(frame(), "lblSelect");
    lblSelect->hide();
    auto* driveRow = new QHBoxLayout;
    DriveBox = new QComboBox(frame());
    DriveBox->setObjectName(QStringLiteral("DriveBox"));
    // The box takes its width from 18 characters and not from its longest entry. Entries carry a
    // long device description and would otherwise widen the whole page; the tool tips show what is
    // cut off.
    DriveBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    DriveBox->setMinimumContentsLength(18);
    butOpenImage = frameButton(frame(), "butOpenImage");
    butOpenImage->setText(QStringLiteral("Open disk image\u2026"));
    butOpenImage->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    butRecent = frameButton(frame(), "butRecent");
    butRecent->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The menu has to exist from here on: fillRecentImages and syncControls use butRecent->menu()
    // without testing it.
    butRecent->setMenu(new QMenu(butRecent));
    driveRow->addWidget(DriveBox, 1);
    driveRow->addWidget(butOpenImage);
    driveRow->addWidget(butRecent);
    driveRow->addStretch(0);  // keeps the button at the left while the box is hidden
    fl->addLayout(driveRow);
    auto* listRow = new QHBoxLayout;
    xpbutRescan = frameButton(frame(), "xpbutRescan");
    butGetAll = frameButton(frame(), "butGetAll");
    listRow->addWidget(xpbutRescan);
    listRow->addWidget(butGetAll);
    listRow->addStretch(1);
    fl->addLayout(listRow);
    chkWholeDisk = new QCheckBox(QStringLiteral("Deep Scan the whole disk (all partitions)"), frame());
    chkWholeDisk->setObjectName(QStringLiteral("chkWholeDisk"));
    chkWholeDisk->setVisible(false);
    fl->addWidget(chkWholeDisk);
    // Whether the Deep Scan follows is chosen here, before the start: no
    // question in the middle of the run.
    chkDeepScan = new QCheckBox(frame());
    chkDeepScan->setObjectName(QStringLiteral("chkDeepScan"));
    chkDeepScan->setChecked(true);
    fl->addWidget(chkDeepScan);

    // The statistics.
    lblStatistics = label(frame(), "lblStatistics");
    lblStatistics->setFont(promptFont());
    fl->addWidget(lblStatistics);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    lblNoFiles = label(frame(), "lblNoFiles");
    lblFileFoundLabel = label(frame(), "lblFileFound");
    QFont countFont = lblFileFoundLabel->font();
    countFont.setBold(true);
    lblFileFoundLabel->setFont(countFont);
    lblCur = label(frame(), "lblCur");
    lblCurrentLabel = label(frame(), "lblCurrent");
    lblCurrentLabel->setMinimumWidth(40);
    // With the Ignored policy a long file path cannot push the window wider. The label takes the
    // width the grid gives it, and showCurrent shortens the path to fit.
    lblCurrentLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LabelStatus = label(frame(), "LabelStatus");
    LabelInfoStatusLabel = label(frame(), "LabelInfoStatus");
    LabelInfoStatusLabel->setWordWrap(true);
    LabelProgress = label(frame(), "LabelProgress");
    ProgressBar = new QProgressBar(frame());
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(true);
    LabelRate = new QLabel(frame());
    LabelRate->setObjectName(QStringLiteral("LabelRate"));
    grid->addWidget(lblNoFiles, 0, 0);
    grid->addWidget(lblFileFoundLabel, 0, 1);
    grid->addWidget(lblCur, 1, 0);
    grid->addWidget(lblCurrentLabel, 1, 1);
    grid->addWidget(LabelStatus, 2, 0, Qt::AlignTop);
    grid->addWidget(LabelInfoStatusLabel, 2, 1);
    grid->addWidget(LabelProgress, 3, 0);
    grid->addWidget(ProgressBar, 3, 1);
    grid->addWidget(LabelRate, 4, 1);
    grid->setColumnStretch(1, 1);
    fl->addLayout(grid);
    resultPanel = new ResultPanel(frame());
    resultPanel->hide();
    fl->addWidget(resultPanel, 1);
    fl->addStretch(1);
    Label5Link = new LinkLabel(frame());
    Label5Link->setObjectName(QStringLiteral("Label5"));
    Label5Link->setStyleSheet(QStringLiteral("color: #1e62b4;"));
    fl->addWidget(Label5Link);

    xpbutStart = addButton("xpbutStart");
    xpbutStop = addButton("xpbutStop");
    xpbutBack = addButton("xpbutBack");
    setEscapeButton(xpbutBack);
    xpbutStart->setDefault(true);

    connect(xpbutStart, &QPushButton::clicked, this, &RecoveryPage::xpbutStart_Click);
    connect(xpbutStop, &QPushButton::clicked, this, &RecoveryPage::xpbutStop_Click);
    connect(xpbutBack, &QPushButton::clicked, this, &RecoveryPage::xpbutBack_Click);
    connect(xpbutRescan, &QPushButton::clicked, this, &RecoveryPage::xpbutRescan_Click);
    connect(butGetAll, &QPushButton::clicked, this, &RecoveryPage::butGetAll_Click);
    connect(butOpenImage, &QPushButton::clicked, this, &RecoveryPage::butOpenImage_Click);
    // QComboBox emits activated only when the user picks an entry, so setting the index from code
    // does not come back through DriveBox_Click.
    connect(DriveBox, &QComboBox::activated, this, &RecoveryPage::DriveBox_Click);
    connect(Label5Link, &LinkLabel::clicked, this, &RecoveryPage::Label5_Click);
    connect(resultPanel->openFolder, &QPushButton::clicked, this, &RecoveryPage::openResultFolder);
    connect(resultPanel->viewFiles, &QPushButton::clicked, this, &RecoveryPage::viewResultFiles);
    connect(resultPanel->deepScanNow, &QPushButton::clicked, this, &RecoveryPage::deepScanNow);
    // Each list item carries its full path under Qt::UserRole; the visible text may be only the
    // part below the result folder.
    connect(resultPanel->damagedList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        openDamagedFile(item->data(Qt::UserRole).toString().toStdString());
    });
    // The subtitle's mouse events go through eventFilter, which moves the window with them.
    Label2()->installEventFilter(this);
    setAcceptDrops(true);
}

RecoveryPage::~RecoveryPage() = default;

// Prepares the page in a fixed order: texts, run, first layout, then drives. The run and the drive
// list take their wording from texts_, so the texts must be loaded before either is built.
void RecoveryPage::load() {
    // 1. and 2. The language and the texts.
    language_ = ChooseLanguage();
    LoadRecoveryWizardTexts(texts_, language_);
    FATMiscTexts misc;
    LoadFATMiscTexts(misc, language_);
    const RecoveryWizardTexts& t = texts_;
    setWindowTitle(uiText(t.caption()));
    lblInfo()->setText(uiText(t.lblInfo()));
    Label2()->setText(uiText(t.Label2()));
    frame()->setTitle(uiText(t.XPFrame201()));
    lblStatistics->setText(uiText(t.lblStatistics()));
    lblNoFiles->setText(uiText(t.lblNoFiles()));
    lblCur->setText(uiText(t.lblCur()));
    LabelStatus->setText(uiText(t.LabelStatus()));
    xpbutRescan->setText(uiText(t.xpbutRescan()));
    butGetAll->setText(uiText(t.butGetAll()));
    LabelProgress->setText(uiText(t.LabelProgress()));
    xpbutStart->setText(uiText(t.xpbutStart()));
    xpbutStop->setText(uiText(t.xpbutStop()));
    xpbutBack->setText(uiText(t.xpbutBack()));
    butOpenImage->setText(uiText(desktopTexts().line(DesktopLine::OpenDiskImage)));
    chkWholeDisk->setText(uiText(desktopTexts().line(DesktopLine::WholeDisk)));
    chkDeepScan->setText(uiText(desktopTexts().line(DesktopLine::DeepScanAfterPass)));
    fillRecentImages();

    run_ = std::make_unique<RecoveryRun>(*this, texts_);
    run_->resultOnPage = true;
    run_->loadFileTypes = [] { LoadFileTypes(appFolder()); };
    // Asked for at the time of use and not captured here, because no catalogue needs to be held
    // yet: loadFileTypes fetches it later, and unload releases it.
    run_->catalogue = [] { return FileTypesCatalogue(); };

    // 3. Start and Stop wait for a drive.
    startCommandEnabled_ = false;
    xpbutStopEnabled = false;
    statisticsVisible = false;
    progressVisible = false;
    Label5Visible = false;
    syncControls();
    finishLayout();
    centre();
    show();
    // Lets the window paint before the drives are listed, so the user does not look at an empty
    // frame if a drive answers slowly.
    QCoreApplication::processEvents();

    // 4. The drives.
    driveList_ = std::make_unique<DriveList>(*this, DriveListTexts::fromLine([this](int n) { return texts_.line(n); }));
    driveList_->load();
    checkDriveRights();
    updateWholeDiskBox();

    // Cards put in or taken out while the page shows.
    if (!relist_) {
        relist_ = new QTimer(this);
        relist_->setSingleShot(true);
        relist_->setInterval(400);
        connect(relist_, &QTimer::timeout, this, &RecoveryPage::xpbutRescan_Click);
    }
    // The callback only queues a call to drivesChanged, so the page's widgets and timer are
    // touched from the page's own event loop, whichever thread reports the change.
    driveWatcher_ = WatchDrives([this] { QMetaObject::invokeMethod(this, &RecoveryPage::drivesChanged, Qt::QueuedConnection); });
}

// Restarting the single-shot timer joins a burst of changes into one rescan. Reports at 0, 100 and
// 300 ms lead to a single rescan at about 700 ms, 400 ms after the last one. The rescan does
// nothing while a run is going.
void RecoveryPage::drivesChanged() {
    if (relist_) relist_->start();
}

std::string DriveRightsText(const std::string& source, const DriveRightsFacts& facts) {
    // Access for the user, or one copy made as administrator; never the
    // whole program run as root. Joining the group helps only where the
    // group may read the card, and never root's group: that is an
    // administrator's rights under another name.
    const DesktopTexts& t = desktopTexts();
    // A device owned by root with group disk and mode 0660 gets the advice to join "disk". With
    // mode 0600, with group root, or when the group has no name, the text names the owner instead,
    // and "root" when the owner is unknown too.
    const bool joinGroup = facts.groupMayRead && !facts.group.empty() && facts.group != "root";
    return t.format(DesktopLine::RightsCannotRead, {source}) + "\r\n\r\n" +
           (joinGroup ? t.format(DesktopLine::RightsHowTo, {source, facts.group})
                      : t.format(DesktopLine::RightsOwnerOnly, {source, facts.owner.empty() ? "root" : facts.owner}));
}

// Returns a text only when reading is refused for lack of rights. A readable source, an empty path
// or another error such as a device that has gone gives an empty string. errno is tested straight
// after access, before another call can change it.
std::string DriveRightsHint(const std::string& source) {
    if (source.empty() || ::access(source.c_str(), R_OK) == 0 || errno != EACCES) return {};
    DriveRightsFacts facts;
    struct stat st {};
    if (::stat(source.c_str(), &st) == 0) {
        facts.groupMayRead = (st.st_mode & S_IRGRP) != 0;
        // getgrgid and getpwuid return null for an id without an entry. The name then stays empty,
        // and DriveRightsText chooses its wording by that.
        if (const struct group* g = ::getgrgid(st.st_gid)) facts.group = g->gr_name;
        if (const struct passwd* u = ::getpwuid(st.st_uid)) facts.owner = u->pw_name;
    }
    return DriveRightsText(source, facts);
}

// Tells the user once per source about removable drives that cannot be read. rightsNoted_
// remembers the sources, so the repeated checks after each rescan stay silent about drives already
// mentioned.
void RecoveryPage::checkDriveRights() {
    for (const DriveEntry& e : DriveMap::instance().entries()) {
        if (e.type != DriveType::Removable) continue;
        const std::string hint = DriveRightsHint(e.sourcePath);
        if (hint.empty() || std::find(rightsNoted_.begin(), rightsNoted_.end(), e.sourcePath) != rightsNoted_.end())
            continue;
        // Noted before the box opens, so a check that happens while the box is still up does not
        // show the same text again.
        rightsNoted_.push_back(e.sourcePath);
        ui().message(hint, texts_.boxTitle(), Icon::Information);
    }
}

// Gathers the choice and scan settings into one value. With nothing selected the result is a
// default SelectedDrive, and callers recognise that by a letter of 0.
SelectedDrive RecoveryPage::selectedDrive() const {
    SelectedDrive d;
    if (!driveList_ || driveList_->selectedIndex() < 0) return d;
    const auto& entry = driveList_->entries()[static_cast<std::size_t>(driveList_->selectedIndex())];
    d.letter = entry.name.empty() ? 0 : entry.name[0];
    d.mediaType = infoMedia_;
    d.geometry = driveList_->geometry();
    d.sectorsAtOnce = secAtOnce_;
    // The larger of the two wins, so a scan never gets fewer retries than the minimum: with a
    // minimum of 3 and a count of 1 it gets 3.
    d.retryCount = std::max(retryMinimum_, retryCount_);
    return d;
}

void RecoveryPage::xpbutStart_Click() {
    // startCommandEnabled_ is a separate flag from xpbutStartEnabled, which only governs how the
    // button looks, so both the command and the selection are tested again here.
    if (!startCommandEnabled_ || running_ || !driveList_ || driveList_->selectedIndex() < 0) return;
    const SelectedDrive drive = selectedDrive();
    // Cleared first, or a whole disk chosen for an earlier start would still be scanned after the
    // box is unticked.
    run_->wholeDisk.reset();
    // Visibility counts as well as the tick: the box can stay ticked from an earlier partition
    // while it is hidden for a drive that is not one.
    if (chkWholeDisk->isVisible() && chkWholeDisk->isChecked()) {
        // Drives are numbered from 1 for A, so letter 'E' becomes 69 - 65 + 1 = 5.
        const WholeDisk disk = AttachWholeDiskOf(static_cast<std::uint8_t>(drive.letter - 'A' + 1));
        WholeDiskScan w;
        w.letter = disk.letter;
        w.volumeByteOffset = disk.volumeByteOffset;
        // The letter is tested first, since 0 means no disk was attached and would give a
        // meaningless drive number. If any of the three tests fails, the user is told and the run
        // goes on without a whole disk.
        if (disk.letter != 0 && QueryGeometry(static_cast<std::uint8_t>(disk.letter - 'A' + 1), w.geometry) &&
            w.geometry.TotalSectors > 0)
            run_->wholeDisk = w;
        else
            ui().message(desktopTexts().format(DesktopLine::WholeDiskCannotBeOpened, {std::string(1, drive.letter)}),
                         texts_.boxTitle(), Icon::Exclamation);
    }
    run_->deepScanAfterPass = chkDeepScan->isChecked();
    run_->deepScanAlone = false;
    runOn(drive, nullptr);
}

// Runs the recovery and then decides where the user goes next. It returns only when the run has
// ended; running_ is true meanwhile, and the handlers for rescan, drive choice, images and Back
// test it to stay out of the way. addTo is the earlier result a Deep Scan alone extends, or null
// for a normal start.
void RecoveryPage::runOn(const SelectedDrive& drive, const RecoveryOutcome* addTo) {
    lastDrive_ = drive;
    // The print is taken before the run, so deepScanNow can later tell whether the same card is
    // still in the drive.
    lastCard_ = CardPrint(drive);
    running_ = true;
    FinalChoice choice;
    do {
        lastOutcome_ = run_->Start(drive);
        // A Deep Scan alone that did not start leaves the earlier result as it was.
        if (addTo && lastOutcome_.refused) {
            // A refused outcome carries nothing to show. Restoring the earlier one, with
            // ShowMainMenu as the choice, leads down to showResult, and the page shows the
            // previous result again.
            lastOutcome_ = *addTo;
            lastOutcome_.choice = FinalChoice::ShowMainMenu;
        } else if (addTo) {
            AddToEarlierRun(*addTo, lastOutcome_);
        }
        choice = lastOutcome_.choice;
        // Called after each pass through the loop, so a run repeated with RunAgain is reported
        // each time.
        if (onRunFinished) onRunFinished(lastOutcome_);
    } while (choice == FinalChoice::RunAgain);
    running_ = false;
    App& app = App::instance();
    if (closeAfterRun_) {
        // The normal interface has to be put back before quietUi_ is destroyed; otherwise the
        // program would go on using an object that no longer exists.
        if (loudUi_) setUi(loudUi_);
        quietUi_.reset();
        app.endProgram(0);
        return;
    }
    if (choice == FinalChoice::ShowViewer) {
        app.openViewer();
        closePage();
    } else if (choice == FinalChoice::ShowMainMenu && lastOutcome_.refused) {
        // A run that was refused has no result to show, so the page gives way to the main menu.
        // The same choice after a real run leads to the result panel instead.
        app.showMainMenu();
        closePage();
    } else if (choice == FinalChoice::ShowMainMenu) {
        showResult(lastOutcome_);
    }
}

void RecoveryPage::showResult(const RecoveryOutcome& outcome) {
    const RunSummary summary = SummarizeRun(outcome, desktopTexts());
    resultFolder_ = summary.resultFolder;
    // Set before syncControls, which uses this flag to hide the drive list, the statistics and the
    // Start and Stop buttons. The window can only be sized properly once those are gone and the
    // panel is filled.
    resultShown_ = true;
    frame()->setTitle(uiText(desktopTexts().line(DesktopLine::ResultFrame)));
    syncControls();
    resultPanel->show(summary, desktopTexts());
    growToFit();
    resultPanel->openFolder->setFocus();
}

// Identifies a card by its source description, its size and a hash of its first sector, joined by
// "|". Two cards of the same model and size still differ when their first sectors do. If the
// sector size is unknown, 512 bytes are used.
std::string RecoveryPage::CardPrint(const SelectedDrive& drive) {
    const std::uint8_t number = static_cast<std::uint8_t>(drive.letter - 'A' + 1);
    DriveDevice card(number);
    return DriveSourceDescription(number) + "|" + std::to_string(card.size()) + "|" +
           DriveFirstSectorHash(card, drive.geometry.BytesPerSector > 0 ? static_cast<std::int32_t>(drive.geometry.BytesPerSector) : 512);
}

// Runs a Deep Scan by itself over the drive of the result on show and merges the two results. It
// does nothing during a run or before any run has been made.
void RecoveryPage::deepScanNow() {
    if (running_ || !run_ || !lastDrive_.letter) return;
    // What the run saved stands in for the card's bytes only on that card.
    if (CardPrint(lastDrive_) != lastCard_) {
        ui().message(desktopTexts().format(DesktopLine::AnotherCardNow, {std::string(1, lastDrive_.letter) + ":"}),
                     texts_.boxTitle(), Icon::Exclamation);
        return;
    }
    // The Deep Scan alone, over the drive of the run the page shows; its
    // result adds to that run's.
    const RecoveryOutcome before = lastOutcome_;
    // Leaving the result state lets the next syncControls bring back the statistics and the Stop
    // button for the new scan.
    resultShown_ = false;
    resultPanel->hide();
    frame()->setTitle(uiText(texts_.XPFrame201()));
    run_->deepScanAlone = true;
    runOn(lastDrive_, &before);
    // Put back for the next use of run_; xpbutStart_Click clears it as well before a normal start.
    run_->deepScanAlone = false;
}

void RecoveryPage::openDamagedFile(const std::string& path) {
    if (path.empty()) return;
    if (!ShellOpen(path))
        ui().message(desktopTexts().line(DesktopLine::NoFileManager) + "\r\n\r\n" + path, texts_.boxTitle(),
                     Icon::Information);
}

void RecoveryPage::openResultFolder() {
    if (resultFolder_.empty()) return;
    if (!ShellOpen(resultFolder_))
        ui().message(desktopTexts().line(DesktopLine::NoFileManager) + "\r\n\r\n" + resultFolder_, texts_.boxTitle(),
                     Icon::Information);
}

void RecoveryPage::viewResultFiles() {
    App::instance().openViewer();
    closePage();
}

// With no run going the page closes at once. During a run it only asks the run to stop; the
// program ends later in runOn, when Start has returned. Further requests while that is pending are
// ignored, so the question is not asked twice.
void RecoveryPage::requestClose() {
    if (!running_) {
        PageWindow::requestClose();
        return;
    }
    if (closeAfterRun_ || !askCloseProgram()) return;
    closeAfterRun_ = true;
    run_->askFinalQuestion = false;
    // The person chose to close: the run stops with no box of its own (no
    // "stopped", no result) between the answer and the end.
    quietUi_ = std::make_unique<ClosingUserInterface>(ui());
    // Order matters here: after setUi, ui() would give the quiet interface, and runOn could no
    // longer restore the normal one.
    loudUi_ = &ui();
    setUi(quietUi_.get());
    run_->Stop();
}

void RecoveryPage::xpbutStop_Click() {
    if (run_) run_->Stop();
}

void RecoveryPage::xpbutBack_Click() {
    if (running_) return;
    App::instance().showMainMenu();
    closePage();
}

void RecoveryPage::xpbutRescan_Click() {
    if (running_ || !driveList_) return;
    driveList_->rescan();
    checkDriveRights();
    updateWholeDiskBox();
}

void RecoveryPage::butGetAll_Click() {
    if (running_ || !driveList_) return;
    driveList_->getAll();
    checkDriveRights();
    updateWholeDiskBox();
}

void RecoveryPage::butOpenImage_Click() {
    if (running_ || !driveList_) return;
    FileChoice c;
    const DesktopTexts& t = desktopTexts();
    c.title = t.line(DesktopLine::OpenDiskImageTitle);
    // The filter is a row of label and pattern pairs divided by "|", with ";" between the patterns
    // of one pair. The last pair accepts any file, for images with an unusual ending.
    c.filter = t.line(DesktopLine::DiskImageFilter) + " (*.img *.dd *.raw *.bin *.ima *.iso)|*.img;*.dd;*.raw;*.bin;*.ima;*.iso|" +
               t.line(DesktopLine::AllFilesFilter) + "|*";
    c.initialFolder = documentsFolder();
    const std::string path = ui().chooseFile(c);
    if (path.empty()) return;
    openImage(path);
}

// Attaches an image as one or more drives and selects the first of them. It returns true only when
// that drive is found in the list and selected. The dialog, the recent menu and a dropped file all
// come here, so the state checks are made in this one place.
bool RecoveryPage::openImage(const std::string& path) {
    if (running_ || !driveList_ || resultShown_) return false;
    // Cleared so that an error left by some earlier call is not reported as the reason the image
    // could not be opened.
    errno = 0;
    const std::vector<char> letters = AttachImage(path);
    if (letters.empty()) {
        // Copied at once, because building and showing the message may change errno. With 0 the
        // message gives no reason.
        const int err = errno;
        ui().message(desktopTexts().format(DesktopLine::ImageCannotBeOpened,
                                           {path, err ? std::string(": ") + std::strerror(err) : std::string()}),
                     texts_.boxTitle(), Icon::Exclamation);
        return false;
    }
    RememberImage(path);
    fillRecentImages();
    // An unfinished backup says so before anything is read from it.
    std::string mapError;
    if (const std::optional<RescueMap> map = MapBesideImage(path, mapError)) {
        // Not tried yet, or not narrowed down yet; the sectors found bad are as read as they can be.
        const std::uint64_t unread = map->bytesWith(mapstatus::NonTried) + map->bytesWith(mapstatus::NonTrimmed) +
                                     map->bytesWith(mapstatus::NonScraped);
        if (unread > 0)
            ui().message(desktopTexts().format(DesktopLine::UnfinishedBackup, {path, ByteCountText(static_cast<double>(unread))}),
                         texts_.boxTitle(), Icon::Information);
    }
    // The list has to be read again before the new drive can be found in it; only then do the
    // entries include the letter the image was given.
    driveList_->rescan();
    const std::string name = std::string(1, letters.front()) + ":";
    const auto& entries = driveList_->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name != name) continue;
        setDriveBoxSelection(static_cast<int>(i));
        // Setting the box from code does not reach DriveBox_Click, so the drive list must be told
        // of the selection separately.
        driveList_->selectDrive(static_cast<int>(i));
        updateWholeDiskBox();
        return true;
    }
    ui().message("The disk image " + path + " holds no data.", texts_.boxTitle(), Icon::Exclamation);
    return false;
}

void RecoveryPage::fillRecentImages() {
    QMenu* menu = butRecent->menu();
    menu->clear();
    for (const std::string& path : RecentImages()) {
        QAction* a = menu->addAction(QString::fromStdString(path));
        // The path is captured by value because the loop variable is gone by the time the user
        // picks the entry.
        connect(a, &QAction::triggered, this, [this, path] { openImage(path); });
    }
    butRecent->setText(uiText(desktopTexts().line(DesktopLine::RecentImages)));
    butRecent->setVisible(driveListVisible && !resultShown_ && !menu->isEmpty());
    if (isVisible()) growToFit();
}

void RecoveryPage::dragEnterEvent(QDragEnterEvent* event) {
    if (running_ || resultShown_ || !event->mimeData()->hasUrls()) return;
    // The drag is accepted as soon as one local file is among the items; folders and web addresses
    // alone are left unaccepted.
    for (const QUrl& u : event->mimeData()->urls())
        if (u.isLocalFile() && QFileInfo(u.toLocalFile()).isFile()) {
            event->acceptProposedAction();
            return;
        }
}

void RecoveryPage::dropEvent(QDropEvent* event) {
    for (const QUrl& u : event->mimeData()->urls()) {
        if (!u.isLocalFile() || !QFileInfo(u.toLocalFile()).isFile()) continue;
        event->acceptProposedAction();
        openImage(u.toLocalFile().toStdString());
        // Only the first usable file is opened; anything else dropped with it is ignored.
        return;
    }
}

void RecoveryPage::DriveBox_Click(int index) {
    if (running_ || !driveList_) return;
    driveList_->selectDrive(index);
    updateWholeDiskBox();
}

void RecoveryPage::Label5_Click() {
    std::string base = EditDestPath;
    if (base.empty()) return;
    // Both "/home/user" and "/home/user/" lead to "/home/user/My Recovered Device".
    if (base.back() != '/') base += '/';
    ShellOpen(base + "My Recovered Device");
}

void RecoveryPage::unload() {
    // The page closes: a scan still testing the flag stops, the catalogue goes.
    if (run_) run_->Stop();
    driveWatcher_.reset();
    ReleaseFileTypes();
}

// Turns mouse events on the subtitle into window movement. The events still go on to the base
// class, so the label's normal handling is kept.
bool RecoveryPage::eventFilter(QObject* watched, QEvent* event) {
    // The window can be dragged by its subtitle.
    if (watched == Label2()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(event);
            if (m->button() == Qt::LeftButton) {
                dragging_ = true;
                dragStart_ = m->globalPosition().toPoint();
            }
        } else if (event->type() == QEvent::MouseMove && dragging_) {
            auto* m = static_cast<QMouseEvent*>(event);
            const QPoint now = m->globalPosition().toPoint();
            move(pos() + now - dragStart_);
            // The start point moves along with each event, so every step adds only the new
            // distance. Pressing at x = 100 and moving to 110 and then 115 shifts the window by 10
            // and then 5, which is 15 in all.
            dragStart_ = now;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            dragging_ = false;
        }
    }
    return PageWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// What the run sets

void RecoveryPage::changed(const char* control) {
    const std::string c = control;
    if (c == "lblCurrent") {
        showCurrent();
        return;
    }
    if (c == "lblFileFound") {
        lblFileFoundLabel->setText(uiText(lblFileFound));
        return;
    }
    // The short way is taken only while the bar's visibility is already right. When it has to
    // appear or vanish, the full refresh below handles it together with its label.
    if (c == "ProgressBar" && ProgressBar->isVisible() == progressVisible) {
        // std::clamp requires the upper bound not to be below the lower one, so the maximum counts
        // as at least 1. A maximum of 0 with a value of 5 therefore shows 1.
        ProgressBar->setValue(std::clamp(ProgressBarValue, 0, std::max(1, ProgressBarMax)));
        showRate();
        return;
    }
    if (c == "LabelInfoStatus") {
        showStatus();
        return;
    }
    syncControls();
}

void RecoveryPage::showRate() {
    const std::string text = rateLine_.text(*this);
    LabelRate->setText(uiText(text));
    // An empty text hides the label, so no blank row stands under the bar when there is no rate to
    // show.
    LabelRate->setVisible(progressVisible && !resultShown_ && !text.empty());
}

void RecoveryPage::showCurrent() {
    const QString full = uiText(lblCurrent);
    // Before the first layout the label may have hardly any width; 40 pixels matches its minimum
    // width. The middle of the path is cut, which keeps its beginning and the file name, and the
    // tool tip holds all of it.
    const int w = std::max(40, lblCurrentLabel->width());
    lblCurrentLabel->setText(lblCurrentLabel->fontMetrics().elidedText(full, Qt::ElideMiddle, w));
    lblCurrentLabel->setToolTip(full);
}

void RecoveryPage::updateWholeDiskBox() {
    const SelectedDrive selected = selectedDrive();
    // The letter is tested before it is turned into a number: without a selection it is 0, and the
    // subtraction would give a drive that was never chosen.
    chkWholeDisk->setVisible(driveListVisible && selected.letter != 0 &&
                             DriveIsPartition(static_cast<std::uint8_t>(selected.letter - 'A' + 1)));
}

// Brings the widgets into line with the page's fields. It can be called at any time and
// repeatedly, because it derives everything from the fields and changes none of them.
void RecoveryPage::syncControls() {
    // The controls for choosing a drive show only while the drive list is wanted and no result has
    // taken its place.
    const bool idle = driveListVisible && !resultShown_;
    lblSearchStatus->setVisible(idle);
    DriveBox->setVisible(idle && driveBoxVisible_);
    butOpenImage->setVisible(idle);
    butRecent->setVisible(idle && !butRecent->menu()->isEmpty());
    updateWholeDiskBox();
    chkDeepScan->setVisible(idle);
    xpbutRescan->setVisible(idle);
    butGetAll->setVisible(idle);
    // The result replaces the statistics of the run.
    const bool stats = statisticsVisible && !resultShown_;
    for (QWidget* w : std::initializer_list<QWidget*>{lblStatistics, lblNoFiles, lblFileFoundLabel})
        w->setVisible(stats);
    // The current file goes when the run has ended (Back is enabled again).
    const bool ended = running_ && xpbutBackEnabled;
    lblCur->setVisible(stats && !ended);
    lblCurrentLabel->setVisible(stats && !ended);
    LabelProgress->setVisible(progressVisible && !resultShown_);
    ProgressBar->setVisible(progressVisible && !resultShown_);
    ProgressBar->setValue(std::clamp(ProgressBarValue, 0, std::max(1, ProgressBarMax)));
    showRate();
    Label5Link->setText(uiText(Label5));
    Label5Link->setVisible(Label5Visible && !resultShown_);
    xpbutStart->setVisible(!resultShown_);
    xpbutStop->setVisible(!resultShown_);
    // Start stays disabled for the whole of runOn, even if the run or the drive list has set its
    // flag meanwhile.
    xpbutStart->setEnabled(xpbutStartEnabled && !running_);
    xpbutStop->setEnabled(xpbutStopEnabled);
    xpbutBack->setEnabled(xpbutBackEnabled);
    lblFileFoundLabel->setText(uiText(lblFileFound));
    showStatus();
    showCurrent();
}

// ---------------------------------------------------------------------------
// What the drive list sets

void RecoveryPage::clearDriveBox() {
    // Signals are blocked while the list is rebuilt, so passing index changes are not taken for a
    // choice.
    QSignalBlocker block(DriveBox);
    DriveBox->clear();
}

void RecoveryPage::addDriveBoxEntry(const std::string& text, const std::string& driveName) {
    QSignalBlocker block(DriveBox);
    // Beside the letter and size: the device or image, label, file system
    // and reader, as the system names them.
    const std::string details = driveName.empty() ? std::string() : DescribeDrive(driveName[0]).details(false);
    const QString shown = uiText(details.empty() ? text : text + " \u2014 " + details);
    // The item's data holds the drive name, while its text is only for display. The same text is
    // set as a tool tip because the box may be too narrow for it.
    DriveBox->addItem(shown, uiText(driveName));
    DriveBox->setItemData(DriveBox->count() - 1, shown, Qt::ToolTipRole);
}

void RecoveryPage::setInfoFileSystem(const std::string& text) {
    // The entry names the file system and label already; the box's tip
    // shows the whole entry where the box is too narrow for it.
    const int i = DriveBox->currentIndex();
    DriveBox->setToolTip(i >= 0 ? DriveBox->itemText(i) : uiText(text));
}

void RecoveryPage::setDriveBoxSelection(int index) {
    QSignalBlocker block(DriveBox);
    DriveBox->setCurrentIndex(index);
}

void RecoveryPage::setDriveBoxVisible(bool visible) {
    // Remembered as well as applied, because syncControls decides the visibility again from this
    // flag.
    driveBoxVisible_ = visible;
    DriveBox->setVisible(visible && driveListVisible);
}

void RecoveryPage::setSelectLabelVisible(bool) {
    // The search status above the box says what to select.
}

void RecoveryPage::setSearchStatus(const std::string& text) { lblSearchStatus->setText(uiText(text)); }

// The text is stored first, as showStatus reads the field and hides the whole row when it is
// empty.
void RecoveryPage::setInfoStatus(const std::string& text) {
    LabelInfoStatus = text;
    showStatus();
}

void RecoveryPage::showStatus() {
    // The status row shows once there is a status.
    LabelInfoStatusLabel->setText(uiText(LabelInfoStatus));
    LabelStatus->setVisible(!LabelInfoStatus.empty() && !resultShown_);
    LabelInfoStatusLabel->setVisible(!LabelInfoStatus.empty() && !resultShown_);
}

// Sets the upper limit that setSecAtOnce checks against, so a larger value can be set only after
// the maximum has been raised. A maximum below 1 would leave no valid value and raises an error.
void RecoveryPage::setSecAtOnceMaximum(int maximum) {
    if (maximum < 1) throw RaisedError(errnum::InvalidPropertyValue, "UpDownSecAtOnce", "Invalid property value");
    secAtOnceMaximum_ = maximum;
}

// A value out of range raises an error and leaves the old one in place. With a maximum of 64, both
// 0 and 65 are refused.
void RecoveryPage::setSecAtOnce(int value) {
    // The spin control holds 1 to its maximum; a scan never reads 0 sectors at a time.
    if (value < 1 || value > secAtOnceMaximum_)
        throw RaisedError(errnum::InvalidPropertyValue, "UpDownSecAtOnce", "Invalid property value");
    secAtOnce_ = value;
}

void RecoveryPage::setRetryMinimum(int minimum) {
    retryMinimum_ = minimum;
    // Only a count below the new minimum is raised to it: with a minimum of 3 a count of 1 becomes
    // 3, while 5 stays 5.
    if (retryCount_ < minimum) retryCount_ = minimum;
}

void RecoveryPage::setRescanEnabled(bool enabled) { xpbutRescan->setEnabled(enabled); }

void RecoveryPage::setStartButtonEnabled(bool enabled) {
    // The wish is kept even during a run, when the button itself stays disabled; syncControls
    // applies it once running_ is false again.
    xpbutStartEnabled = enabled;
    xpbutStart->setEnabled(enabled && !running_);
}

}  // namespace camrescue
