/*
 * Runs the tools page, where a radio button picks backup, restore, erase, a new destination folder
 * or opening the recovered files, and cmdGo_Click acts on it. The constructor builds the widgets
 * and load() gives them texts and a blank option view. Choosing a card tool refills DriveBox,
 * whose item data holds the drive letter that runTool passes on as a number. The tool runs inside
 * runTool's call and is handed the page itself for its progress; running_, stopRequested_ and
 * closeAfterRun_ carry Cancel and close requests across that call. The destination chooser takes
 * the options' place and saves its folder in the settings.
 */
#include "camrescue/tools/qt/ToolsPage.h"

#include "camrescue/device/DriveDescription.h"
#include "camrescue/tools/BackupProgressText.h"
#include "camrescue/shell/DriveList.h"
#include "camrescue/device/DriveMap.h"
#include "camrescue/device/DiskSpace.h"
#include "camrescue/device/DriveOpen.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/platform/qt/QtUserInterface.h"
#include "camrescue/shell/Settings.h"
#include "camrescue/shell/MainMenu.h"
#include "camrescue/shell/ShellOpen.h"
#include "camrescue/shell/qt/App.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStorageInfo>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>

namespace camrescue {

namespace {

// "####.00": two decimals, no leading zero below 1.
std::string twoDecimals(double value, const std::string& sep) {
    // Rounding to whole hundredths first lets a carry reach the whole part: 1.999 becomes 200 and
    // reads 2.00, while 0.5 becomes 50 and reads .50. The value must not be negative, since the
    // digits are built by adding the remainder to '0'.
    const long long cents = std::llround(value * 100.0);
    const long long whole = cents / 100, frac = cents % 100;
    std::string out = whole ? std::to_string(whole) : std::string();
    out += sep;
    out += static_cast<char>('0' + frac / 10);
    out += static_cast<char>('0' + frac % 10);
    return out;
}

// The "drives" of the destination chooser: the home folder and the mounted
// file systems a user keeps files on.
struct Root {
    // Kept as the item data in DriveSelector, from where DriveSelector_Change and selectFolder
    // read it back.
    QString path;
    QString label;
};

// The home folder is put in first and so has index 0, which ShowDestinationChooser falls back on
// when no root holds the saved folder.
QList<Root> chooserRoots() {
    QList<Root> roots;
    const QString home = QDir::homePath();
    roots.append({home, home});
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (!s.isValid() || !s.isReady()) continue;
        const QString path = s.rootPath();
        const QByteArray type = s.fileSystemType();
        // Kernel, temporary and image-backed mounts are left out, as they are no place to keep
        // recovered files.
        if (path.startsWith(QLatin1String("/proc")) || path.startsWith(QLatin1String("/sys")) ||
            path.startsWith(QLatin1String("/dev")) || path.startsWith(QLatin1String("/run/user")) ||
            path.startsWith(QLatin1String("/snap")) || type == "tmpfs" || type == "devtmpfs" || type == "overlay" ||
            type == "squashfs")
            continue;
        // A home folder that is a mount of its own is already in the list.
        if (path == home) continue;
        roots.append({path, path == QLatin1String("/") ? QStringLiteral("/") : path});
    }
    // With nothing but the home folder found, / is added so that folders outside it can still be
    // reached.
    if (roots.size() == 1) roots.append({QStringLiteral("/"), QStringLiteral("/")});
    return roots;
}

// The slash added after root keeps /media/card2 from counting as inside /media/card. The root / is
// handled apart, because adding a slash to it would give // and match no ordinary path.
bool inside(const QString& folder, const QString& root) {
    if (root == QLatin1String("/")) return folder.startsWith(QLatin1Char('/'));
    return folder == root || folder.startsWith(root + QLatin1Char('/'));
}

}  // namespace

std::string ToolsSizeText(double bytes, const std::string& sep) {
    const double kilobytes = bytes / 1024.0;
    if (kilobytes >= 1048576.0) return twoDecimals(kilobytes / 1048576.0, sep) + " GB";
    return twoDecimals(kilobytes / 1024.0, sep) + " MB";
}

ToolsPage::ToolsPage(QWidget* parent) : PageWindow("frmAdvTools", 9495, 7095, parent) {
    webLink()->setObjectName(QStringLiteral("Label18"));
    // This page calls its title and subtitle Label1 and Label14.
    lblInfo()->setObjectName(QStringLiteral("Label1"));
    // The qualified name reaches the base class's label; plain Label2 in this class is the caption
    // beside DriveBox.
    PageWindow::Label2()->setObjectName(QStringLiteral("Label14"));
    QVBoxLayout* fl = frameLayout();
    Label6 = new QLabel(frame());
    Label6->setObjectName(QStringLiteral("Label6"));
    Label6->setWordWrap(true);
    fl->addWidget(Label6);
    fl->addSpacing(4);

    group_ = new QButtonGroup(this);
    // Each call also appends to the layout, so the order of the calls below is the order of the
    // options on the page.
    const auto option = [&](const char* name) {
        auto* o = new QRadioButton(frame());
        o->setObjectName(QString::fromLatin1(name));
        o->setFont(optionFont());
        group_->addButton(o);
        fl->addWidget(o);
        return o;
    };
    optBackup = option("optBackup");
    optRestore = option("optRestore");
    optSecureErase = option("optSecureErase");
    optChangeDir = option("optChangeDir");
    optCDDVD = option("optCDDVD");
    fl->addSpacing(6);

    auto* driveRow = new QHBoxLayout;
    Label2 = new QLabel(frame());
    Label2->setObjectName(QStringLiteral("Label2"));
    DriveBox = new QComboBox(frame());
    DriveBox->setObjectName(QStringLiteral("DriveBox"));
    DriveBox->setMinimumContentsLength(14);
    DriveBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lblNoDevice = new QLabel(frame());
    lblNoDevice->setObjectName(QStringLiteral("lblNoDevice"));
    lblNoDevice->setWordWrap(true);
    lblNoDevice->setStyleSheet(QStringLiteral("color: #b44d12;"));
    driveRow->addWidget(Label2);
    driveRow->addWidget(DriveBox, 1);
    driveRow->addWidget(lblNoDevice, 1);
    fl->addLayout(driveRow);

    // The destination chooser.
    Label3 = new QLabel(frame());
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setWordWrap(true);
    fl->addWidget(Label3);
    DriveSelector = new QComboBox(frame());
    DriveSelector->setObjectName(QStringLiteral("DriveSelector"));
    fl->addWidget(DriveSelector);
    dirs_ = new QFileSystemModel(this);
    dirs_->setFilter(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Drives);
    // The tree is there to pick a folder; a read-only model refuses renaming in it.
    dirs_->setReadOnly(true);
    lstDir = new QTreeView(frame());
    lstDir->setObjectName(QStringLiteral("lstDir"));
    lstDir->setModel(dirs_);
    // Column 0 holds the folder's name; size, type and date are hidden.
    for (int c = 1; c < dirs_->columnCount(); ++c) lstDir->hideColumn(c);
    lstDir->header()->hide();
    lstDir->setMinimumHeight(twips(1290));
    fl->addWidget(lstDir, 20);
    auto* destRow = new QHBoxLayout;
    butDestOK = new QPushButton(frame());
    butDestOK->setObjectName(QStringLiteral("butDestOK"));
    butDestCancel = new QPushButton(frame());
    butDestCancel->setObjectName(QStringLiteral("butDestCancel"));
    for (QPushButton* b : {butDestOK, butDestCancel}) {
        b->setAutoDefault(false);
        b->setMinimumWidth(twips(1335));
    }
    destRow->addStretch(1);
    destRow->addWidget(butDestOK);
    destRow->addWidget(butDestCancel);
    fl->addLayout(destRow);

    progress = new QProgressBar(frame());
    progress->setObjectName(QStringLiteral("progress"));
    // The bar counts in thousandths of the run, the scale that ShowProgress and ShowRescueProgress
    // work out.
    progress->setRange(0, 1000);
    progress->hide();
    fl->addWidget(progress);
    lblRescue = new QLabel(frame());
    lblRescue->setObjectName(QStringLiteral("lblRescue"));
    lblRescue->hide();
    fl->addWidget(lblRescue);
    lblTransfer = new QLabel(frame());
    lblTransfer->setObjectName(QStringLiteral("lblTransfer"));
    lblTransfer->hide();
    fl->addWidget(lblTransfer);
    fl->addStretch(1);
    lblDest = new QLabel(frame());
    lblDest->setObjectName(QStringLiteral("lblDest"));
    lblDest->setWordWrap(true);
    lblDest->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblDest->setStyleSheet(QStringLiteral("color: #52606d;"));
    fl->addWidget(lblDest);

    cmdGo = addButton("cmdGo");
    cmdGo->setDefault(true);
    cmdCancel = addButton("cmdCancel");
    setEscapeButton(cmdCancel);

    // The options are connected through clicked, which setChecked does not send, so clearing them
    // in load() or butDestCancel_Click does not start a search for drives.
    connect(optBackup, &QRadioButton::clicked, this, &ToolsPage::optBackup_Click);
    connect(optRestore, &QRadioButton::clicked, this, &ToolsPage::optRestore_Click);
    connect(optSecureErase, &QRadioButton::clicked, this, &ToolsPage::optSecureErase_Click);
    connect(optChangeDir, &QRadioButton::clicked, this, &ToolsPage::optChangeDir_Click);
    connect(optCDDVD, &QRadioButton::clicked, this, &ToolsPage::optCDDVD_Click);
    connect(cmdGo, &QPushButton::clicked, this, &ToolsPage::cmdGo_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &ToolsPage::cmdCancel_Click);
    connect(butDestOK, &QPushButton::clicked, this, &ToolsPage::butDestOK_Click);
    connect(butDestCancel, &QPushButton::clicked, this, &ToolsPage::butDestCancel_Click);
    // activated comes from a person's choice and not from setCurrentIndex, which is why
    // ShowDestinationChooser calls DriveSelector_Change itself.
    connect(DriveSelector, &QComboBox::activated, this, &ToolsPage::DriveSelector_Change);
}

QList<QRadioButton*> ToolsPage::options() const { return {optBackup, optRestore, optSecureErase, optChangeDir, optCDDVD}; }

void ToolsPage::load() {
    // 1. No Close command; the CD/DVD flag is clear.
    QCoreApplication::processEvents();
    // unload() skips the main menu while this is set, so a value left from an earlier visit would
    // keep the menu from coming back.
    cdDvd_ = false;
    // 2. The language and the texts.
    language_ = ChooseLanguage();
    LoadAdvancedToolsTexts(texts_, language_);
    LoadAdvToolsMiscTexts(texts_.errorWord(), language_);
    const AdvancedToolsTexts& t = texts_;
    setWindowTitle(uiText(t.caption()));
    lblInfo()->setText(uiText(t.Label1()));
    PageWindow::Label2()->setText(uiText(t.Label14()));
    frame()->setTitle(uiText(t.XPFrame201()));
    Label6->setText(uiText(t.Label6()));
    optBackup->setText(uiText(t.optBackup()));
    optRestore->setText(uiText(t.optRestore()));
    optSecureErase->setText(uiText(t.optSecureErase()));
    optChangeDir->setText(uiText(t.optChangeDir()));
    optCDDVD->setText(uiText(t.optCDDVD()));
    lblNoDevice->setText(uiText(t.lblNoDevice()));
    Label3->setText(uiText(t.Label3()));
    butDestOK->setText(uiText(t.butDestOK()));
    butDestCancel->setText(uiText(t.butDestCancel()));
    cmdGo->setText(uiText(t.cmdGo()));
    cmdCancel->setText(uiText(t.cmdCancel()));
    showDestination();
    // 3. The option view: the drive list is empty and hidden.
    DriveBox->clear();
    Label2->hide();
    DriveBox->hide();
    lblNoDevice->hide();
    setChooserVisible(false);
    // An exclusive group does not let its checked button be cleared, so the rule is lifted for the
    // loop. Afterwards no option is chosen, and Go answers with the nothing-chosen message until
    // one is.
    group_->setExclusive(false);
    for (QRadioButton* o : options()) o->setChecked(false);
    group_->setExclusive(true);
    finishLayout();
    centre();
    show();
}

void ToolsPage::setOptionsVisible(bool visible) {
    for (QRadioButton* o : options()) o->setVisible(visible);
    Label6->setVisible(visible);
}

void ToolsPage::setChooserVisible(bool visible) {
    // The list's type is spelled out because the widgets are of different classes and no common
    // pointer type would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{Label3, DriveSelector, lstDir, butDestOK, butDestCancel})
        w->setVisible(visible);
}

// ---------------------------------------------------------------------------
// Options

void ToolsPage::optionSelected() {
    // Errors while filling are ignored: the page keeps what was filled.
    try {
        // FillDriveList only appends, so without this each click on an option would list the same
        // cards again.
        DriveBox->clear();
        FillDriveList();
    } catch (const std::exception&) {
    }
    // A long card description widens the page; its wrapped lines then need their height.
    growToFit();
    cmdGo->setFocus();
}

void ToolsPage::optBackup_Click() { optionSelected(); }
void ToolsPage::optRestore_Click() { optionSelected(); }
void ToolsPage::optSecureErase_Click() { optionSelected(); }

// Changing the folder needs no card, so the drive row is hidden and Go is enabled again, even if
// FillDriveList had disabled it for want of one.
void ToolsPage::optChangeDir_Click() {
    Label2->hide();
    DriveBox->hide();
    cmdGo->setEnabled(true);
    lblNoDevice->hide();
    cmdGo->setFocus();
}

// Opening the recovered files needs no card either, so the page is set up the same way.
void ToolsPage::optCDDVD_Click() { optChangeDir_Click(); }

void ToolsPage::FillDriveList() {
    driveCount_ = 0;
    try {
        // A refresh that throws is passed over, and the list is then built from whatever the drive
        // string below holds.
        DriveMap::instance().refresh();  // cards inserted since the page opened
    } catch (const std::exception&) {
    }
    const std::string strings = GetLogicalDriveStrings();
    // This message does not end the method: the loop finds nothing, and the branch for no drives
    // then hides the box and disables Go.
    if (strings.empty()) ui().message(texts_.lblNoDevice(), texts_.messageTitle(), Icon::Critical);
    const std::string sep = LocaleDecimalSeparator();
    // Entries lie four characters apart, a letter and a colon being the part used: with D: at 0
    // the next is read at 4. A null where an entry should start ends the list.
    for (std::size_t pos = 0; pos + 1 < strings.size() && strings[pos] != '\0'; pos += 4) {
        std::string name = strings.substr(pos, 2);
        // toupper is undefined for negative values, which a plain char can hold, hence the cast
        // through unsigned char.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (GetDriveType(name) != static_cast<unsigned>(DriveType::Removable) || name == "A:") continue;
        const double bytes = std::strtod(GetDiskCapacity(name).c_str(), nullptr);
        // strtod gives 0 for text that holds no number, and the negated comparison turns down NaN
        // as well, so a drive of unknown size is not offered.
        if (!(bytes > 0)) continue;
        // The card as the recovery page names it: device or image, label,
        // file system and the reader's model, after its size.
        const DriveDescription d = DescribeDrive(name[0]);
        const std::string details = d.details(false);
        // The letter goes along as item data, so selectedDrive() does not have to take the visible
        // text apart.
        DriveBox->addItem(uiText(name + " (" + ToolsSizeText(bytes, sep) + ")" + (details.empty() ? "" : " \u2014 " + details)),
                          QChar(name[0]));
        DriveBox->setItemData(DriveBox->count() - 1, uiText(d.details(true)), Qt::ToolTipRole);
        ++driveCount_;
    }
    if (driveCount_ > 0) {
        DriveBox->setCurrentIndex(0);
        DriveBox->show();
        cmdGo->setEnabled(true);
        int line = 0;
        if (optBackup->isChecked()) line = 18;
        else if (optRestore->isChecked()) line = 19;
        else if (optSecureErase->isChecked()) line = 20;
        if (line) {
            Label2->setText(uiText(texts_.driveLabelStart() + " " + texts_.line(line)));
            Label2->show();
            lblNoDevice->hide();
        }
    } else {
        DriveBox->hide();
        // Go comes back when a later click on an option finds a card, or when an option that needs
        // no card is chosen.
        cmdGo->setEnabled(false);
        Label2->hide();
        lblNoDevice->setText(uiText(texts_.lblNoDevice()));
        lblNoDevice->show();
    }
}

// ---------------------------------------------------------------------------
// Go and Cancel

std::uint8_t ToolsPage::selectedDrive() const {
    // An empty box has no item data and yields a null character, which gives 0 for no drive.
    // Otherwise A is 1, so D gives 4.
    const QChar letter = DriveBox->currentData().toChar();
    if (letter.isNull()) return 0;
    return static_cast<std::uint8_t>(letter.toUpper().toLatin1() - 'A' + 1);
}

// which is 0 for backup and 1 for restore; any other value erases. The tool runs within this call,
// so a click on Cancel arrives only while events are being processed during the run.
void ToolsPage::runTool(int which) {
    const std::uint8_t drive = selectedDrive();
    // Leaving here, before the lock, keeps the page usable.
    if (drive == 0) return;
    // The page lock: the tool enables the page again at its end. Cancel
    // stays: it stops the tool at its next chunk.
    running_ = true;
    // A stop asked for during an earlier run must not carry over into this one.
    stopRequested_ = false;
    // Widgets inside the frame are disabled along with it, so neither the option nor the drive can
    // change during the run.
    frame()->setEnabled(false);
    cmdGo->setEnabled(false);
    webLink()->setEnabled(false);
    // This has to come before the tool's first report, from which the clock takes its start time
    // and the bytes already done.
    clock_.restart();
    progress->setValue(0);
    progress->show();
    // One progress line: a backup's says its phase and what is unreadable too.
    lblRescue->setText(QString());
    lblRescue->setVisible(which == 0);
    lblTransfer->setText(QString());
    lblTransfer->setVisible(which != 0);
    // While a tool runs, the button that stops it says so.
    cmdCancel->setText(uiText(desktopTexts().line(DesktopLine::CancelButton)));
    growToFit();   // the progress lines come below the page's wrapped lines
    // Lets the locked page and its empty progress bar be painted before the tool starts.
    QCoreApplication::processEvents();
    switch (which) {
        case 0: lastOutcome_ = BackUpDevice(drive, *this); break;
        case 1: lastOutcome_ = RestoreDevice(drive, *this); break;
        default: lastOutcome_ = SecureEraseDevice(drive, false, *this); break;
    }
    // From here on a close request goes straight to PageWindow again and is no longer put off.
    running_ = false;
    cmdCancel->setText(uiText(texts_.cmdCancel()));
    progress->hide();
    lblRescue->hide();
    lblTransfer->hide();
    // Unlocks the page however the tool ended; if it has done so already, the second call changes
    // nothing.
    EnablePage();
    // A close agreed to during the run is carried out only now, when the tool has returned.
    if (closeAfterRun_) App::instance().endProgram(0);
}

// While a tool runs, runTool is still on the call stack, so the page is not closed at once. The
// wish is noted, the tool is asked to stop, and runTool ends the program afterwards.
void ToolsPage::requestClose() {
    if (!running_) {
        PageWindow::requestClose();
        return;
    }
    // A close already agreed to is not asked about twice, and a refusal lets the run go on.
    if (closeAfterRun_ || !askCloseProgram()) return;
    closeAfterRun_ = true;
    stopRequested_ = true;
}

void ToolsPage::showDestination() {
    const std::string folder = DestinationBaseFolder(false);
    // The name is appended without a separator, so the base folder has to end in a slash, as
    // butDestOK_Click saves it.
    lblDest->setText(uiText(desktopTexts().line(DesktopLine::DestinationNow) + " " + folder + "My Recovered Device"));
    // With no base folder the line would name a path that leads nowhere, so it is hidden.
    lblDest->setVisible(!folder.empty());
}

void ToolsPage::cmdGo_Click() {
    // The numbers must match the switch in runTool, where anything but 0 and 1 starts the erase.
    if (optBackup->isChecked()) runTool(0);
    else if (optRestore->isChecked()) runTool(1);
    else if (optSecureErase->isChecked()) runTool(2);
    else if (optChangeDir->isChecked()) ShowDestinationChooser();
    else if (optCDDVD->isChecked()) {
        // The recovered files go to the desktop's own disc writing: their
        // folder is opened in the file manager.
        // Without a file manager to take over, the page stays and says where
        // the files are.
        const std::string folder = DestinationBaseFolder(false) + "My Recovered Device";
        if (!ShellOpen(folder)) {
            ui().message(desktopTexts().line(DesktopLine::NoFileManager) + "\r\n\r\n" + folder, texts_.messageTitle(),
                         Icon::Exclamation);
            return;
        }
        // Set ahead of closePage(), so that it already holds when unload() reads it.
        cdDvd_ = true;
        closePage();
    } else {
        // Reached when no option is checked, as after load() or after the destination chooser has
        // closed.
        ui().message(texts_.nothingChosenText(), texts_.messageTitle(), Icon::Information);
    }
}

void ToolsPage::cmdCancel_Click() {
    if (running_) {
        // During a run the click only leaves a request; the page stays open, and runTool restores
        // it once the tool has come back.
        stopRequested_ = true;
        return;
    }
    closePage();
}

void ToolsPage::unload() {
    // The main menu returns after an ordinary close, but not when the recovered files have just
    // been opened in the file manager.
    if (!cdDvd_) App::instance().showMainMenu();
}

// Undoes the three disables at the start of runTool; Cancel is not among them because it stays
// usable throughout.
void ToolsPage::EnablePage() {
    frame()->setEnabled(true);
    cmdGo->setEnabled(true);
    webLink()->setEnabled(true);
}

void ToolsPage::ShowProgress(std::uint64_t done, std::uint64_t total) {
    // Multiplying first keeps the thousandths in whole-number arithmetic: 3 of 8 gives 375, where
    // dividing first would give 0. A total of 0 shows an empty bar and avoids a division by zero.
    progress->setValue(total ? static_cast<int>(done * 1000 / total) : 0);
    lblTransfer->setText(uiText(clock_.text(done, total, desktopTexts().line(DesktopLine::TransferProgress))));
}

void ToolsPage::ShowRescueProgress(const RescueProgress& p) {
    progress->setValue(p.total ? static_cast<int>(p.settled * 1000 / p.total) : 0);
    // The clock is fed the settled count, the same one that moves the bar, so speed and time left
    // agree with it. BackupProgressLine then works this text into its longer line.
    const std::string transfer = clock_.text(p.settled, p.total, desktopTexts().line(DesktopLine::TransferProgress));
    lblRescue->setText(uiText(BackupProgressLine(p, transfer, desktopTexts())));
}

// ---------------------------------------------------------------------------
// The destination chooser

void ToolsPage::ShowDestinationChooser() {
    // 1. The chooser replaces the options; Escape leaves the chooser, not the page.
    setOptionsVisible(false);
    setEscapeButton(butDestCancel);
    Label2->hide();
    DriveBox->hide();
    lblNoDevice->hide();
    Label3->show();
    DriveSelector->show();
    // 2. The folder: DestDir, or the documents folder.
    std::string folder = ReadRegistryString(kSettingsKey, kDestDirValue);
    // An unreadable setting and an empty one are treated alike: both fall back on the documents
    // folder, which is given the closing slash that saved folders have.
    if (folder == kRegistryError || folder.empty()) {
        folder = GetSpecialFolderPath(kPersonalFolder);
        if (!folder.empty() && folder.back() != '/') folder += '/';
    }
    destinationFolder_ = folder;
    // 3. The drive selector shows the folder's "drive", the folder list the folder.
    QString path = QDir::cleanPath(QString::fromStdString(folder));
    {
        // The box sends no signals while it is emptied and refilled; the direct call after this
        // block brings the tree into line once.
        QSignalBlocker block(DriveSelector);
        DriveSelector->clear();
        int best = -1, bestLength = -1;
        const QList<Root> roots = chooserRoots();
        for (int i = 0; i < roots.size(); ++i) {
            DriveSelector->addItem(roots[i].label, roots[i].path);
            // The longest root that holds the folder wins. For /media/card/photos both / and
            // /media/card match, and the lengths 1 and 11 decide for the second.
            if (inside(path, roots[i].path) && roots[i].path.size() > bestLength) {
                best = i;
                bestLength = static_cast<int>(roots[i].path.size());
            }
        }
        // A folder outside all roots falls back on the first entry, the home folder.
        DriveSelector->setCurrentIndex(best >= 0 ? best : 0);
    }
    // This selects the drive's top folder, so it has to come before selectFolder(path) below,
    // which would otherwise have its choice overwritten.
    DriveSelector_Change(DriveSelector->currentIndex());
    // A folder that no longer exists: its nearest existing parent.
    while (!path.isEmpty() && path != QLatin1String("/") && !QDir(path).exists()) path = QFileInfo(path).path();
    // If the model has no index for the path, the top folder selected above stays chosen.
    selectFolder(path);
    // 4. The list and its buttons.
    lstDir->show();
    butDestOK->show();
    butDestCancel->show();
    lstDir->setFocus();
}

void ToolsPage::DriveSelector_Change(int index) {
    const QString root = DriveSelector->itemData(index).toString();
    // An index without an item, such as -1, gives an empty string and leaves the tree alone.
    if (root.isEmpty()) return;
    dirs_->setRootPath(root);
    // For / the parent is the invalid index, which makes the view show the model's top level,
    // where / itself is an item.
    lstDir->setRootIndex(dirs_->index(root).parent());
    selectFolder(root);
}

void ToolsPage::selectFolder(const QString& folder) {
    const QModelIndex i = dirs_->index(folder);
    if (!i.isValid()) return;
    // Show the drive's root as the top item, so it can be chosen too.
    const QString root = DriveSelector->currentData().toString();
    lstDir->setRootIndex(dirs_->index(root).parent());
    // An item shows only when all its ancestors are open, so each parent is expanded up to the
    // invalid index above the top.
    for (QModelIndex p = i.parent(); p.isValid(); p = p.parent()) lstDir->expand(p);
    // The current index is what selectedFolder() reads back, so this sets the folder OK would
    // save, even if nothing is clicked.
    lstDir->setCurrentIndex(i);
    lstDir->scrollTo(i);
}

QString ToolsPage::selectedFolder() const {
    const QModelIndex i = lstDir->currentIndex();
    // With no current item the result is empty, and butDestOK_Click then saves nothing.
    return i.isValid() ? dirs_->filePath(i) : QString();
}

void ToolsPage::butDestOK_Click() {
    QString folder = selectedFolder();
    if (folder.isEmpty()) return;
    std::string text = folder.toStdString();
    // The text is not empty here, so back() is valid. The closing slash lets a name be appended
    // directly, and / is not doubled.
    if (text.back() != '/') text += '/';
    WriteRegistryString(kSettingsKey, kDestDirValue, text);
    // The outcome of the write is asked for straight after it; a value other than 0 is put into
    // words by strerror, as an errno number.
    if (const int err = RegistryStatus()) {
        // The settings could not be written (no settings key: the program
        // was not installed): say so instead of reporting a saved folder.
        ui().message(texts_.errorWord() + " " + std::to_string(err) + ". " + std::strerror(err) + ".",
                     texts_.messageTitle(), Icon::Critical);
        // The chooser stays open and destinationFolder_ keeps its former value, so another folder
        // can be tried.
        return;
    }
    destinationFolder_ = text;
    showDestination();
    ui().message(texts_.destSavedText() + " " + text, texts_.destSavedTitle(), Icon::Information);
    // Cancel only puts the option view back and does not touch the settings, so it serves to close
    // the chooser after a save too.
    butDestCancel_Click();
}

void ToolsPage::butDestCancel_Click() {
    // Escape belongs to the page's own Cancel again; left on the chooser's button, it would point
    // at a hidden one.
    setEscapeButton(cmdCancel);
    setOptionsVisible(true);
    setChooserVisible(false);
    // As in load(), the group has to give up its rule for a moment to let its checked option be
    // cleared. The drive row stays hidden until a card tool is clicked again.
    group_->setExclusive(false);
    optChangeDir->setChecked(false);
    group_->setExclusive(true);
}

}  // namespace camrescue
