/*
 * Builds the viewer page and joins its widgets to ViewerLogic, which decides what is shown and
 * calls back through the ViewerView methods. The files pass through a chain of models: model_
 * holds them in the logic's order, sorted_ reorders them for the grid, and details_ adds the
 * columns of the list on top of sorted_. A shown row therefore means the same file in both views,
 * but has to be mapped back to a source row before the logic is asked about it. The constructor
 * makes the widgets without texts; load() fills in the texts, shows the window and only then
 * creates the logic. Until that point logic_ is null, so the handlers test it first.
 */
#include "camrescue/viewer/qt/ViewerPage.h"

#include "camrescue/verify/DamageText.h"
#include "camrescue/shell/Settings.h"
#include <cstdio>
#include <QScreen>

#include "camrescue/platform/Folders.h"
#include "camrescue/platform/qt/QtUserInterface.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/shell/qt/App.h"

#include "camrescue/platform/UserInterface.h"
#include "camrescue/viewer/CopyFiles.h"
#include "camrescue/viewer/qt/ThumbnailSources.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <algorithm>

namespace camrescue {

// Widgets, models and connections are made here in an order that matters: the views get their
// models before their selection models are connected, and the first choices are checked before any
// handler listens.
ViewerPage::ViewerPage(QWidget* parent) : PageWindow("frmView", 9495, 7095, parent) {
    webLink()->setObjectName(QStringLiteral("Label18"));
    auto* options = new QHBoxLayout;
    xpTurbo = new QRadioButton(frame());
    xpTurbo->setObjectName(QStringLiteral("xpTurbo"));
    xpDeep = new QRadioButton(frame());
    xpDeep->setObjectName(QStringLiteral("xpDeep"));
    for (QRadioButton* o : {xpTurbo, xpDeep}) {
        o->setFont(optionFont());
        options->addWidget(o);
    }
    options->addStretch(1);
    // Each entry carries its ViewFilter as item data, and the change handler reads that data, not
    // the entry's place.
    cboFilter = new QComboBox(frame());
    cboFilter->setObjectName(QStringLiteral("cboFilter"));
    // In this order: the texts are set by place when the language is loaded.
    for (ViewFilter f : {ViewFilter::All, ViewFilter::WholeOnly, ViewFilter::DamagedOnly})
        cboFilter->addItem(QString(), static_cast<int>(f));
    options->addWidget(cboFilter);
    xpTurbo->setChecked(true);
    // Order, grid or list, preview.
    lblSort = new QLabel(frame());
    lblSort->setObjectName(QStringLiteral("lblSort"));
    cmbSort = new QComboBox(frame());
    cmbSort->setObjectName(QStringLiteral("cmbSort"));
    lblSort->setBuddy(cmbSort);
    // The three buttons stay down when pressed. Auto-default is off so that Enter in a dialog does
    // not press them by accident.
    const auto toggle = [this](const char* name) {
        auto* b = new QPushButton(frame());
        b->setObjectName(QString::fromLatin1(name));
        b->setCheckable(true);
        b->setAutoDefault(false);
        return b;
    };
    butGrid = toggle("butGrid");
    butList = toggle("butList");
    butPreview = toggle("butPreview");
    // Two choices of their own: which results, and grid or list. (Buttons
    // of one parent left to themselves would be one exclusive row.)
    auto* results = new QButtonGroup(this);
    results->addButton(xpTurbo);
    results->addButton(xpDeep);
    auto* layoutChoice = new QButtonGroup(this);
    layoutChoice->addButton(butGrid);
    layoutChoice->addButton(butList);
    butGrid->setChecked(true);
    options->addWidget(lblSort);
    options->addWidget(cmbSort);
    options->addSpacing(8);
    options->addWidget(butGrid);
    options->addWidget(butList);
    options->addWidget(butPreview);
    frameLayout()->addLayout(options);

    // The thumbnail box is 4:3 in whole pixels: a width of 100 gives a height of 75, and so does
    // 101, as the division rounds down.
    const int thumbW = twips(1500);
    const QSize thumb(thumbW, thumbW * 3 / 4);
    model_ = new ThumbnailModel(thumb, this);
    // Gives the full path for a source row. This relies on row n of model_ being entry n of
    // logic_->files(), so both have to be filled in the same order. An empty path is the answer
    // while there is no logic, or for a row the logic does not have, which can be asked for while
    // the two are being refilled.
    sorted_ = new SortedFiles(
        [this](int row) {
            if (!logic_ || row < 0 || static_cast<std::size_t>(row) >= logic_->files().size()) return QString();
            return QString::fromStdString(logic_->shownFolder() + logic_->files()[static_cast<std::size_t>(row)]);
        },
        this);
    sorted_->setSourceModel(model_);
    sorted_->setOrder(FileOrder::Name);
    // The list model sits on the sorted one, not on model_, so one sort order serves both views
    // and pathAt() takes a row from either.
    details_ = new FileDetailsModel(sorted_, this);

    // The grid fills the page whatever its size: as many columns as fit.
    ImgThumb = new QListView(frame());
    ImgThumb->setObjectName(QStringLiteral("ImgThumb"));
    ImgThumb->setViewMode(QListView::IconMode);
    ImgThumb->setResizeMode(QListView::Adjust);
    ImgThumb->setMovement(QListView::Static);
    ImgThumb->setUniformItemSizes(true);
    ImgThumb->setIconSize(thumb);
    const int lineH = ImgThumb->fontMetrics().height();
    // A cell holds the picture and one line of caption with some air around them. Word wrap is off
    // to match: a second line would not fit. Long names lose their middle, so the beginning and
    // the extension stay readable.
    ImgThumb->setGridSize(QSize(thumb.width() + 16, thumb.height() + lineH + 14));
    ImgThumb->setTextElideMode(Qt::ElideMiddle);
    ImgThumb->setWordWrap(false);
    ImgThumb->setSpacing(2);
    // Items are laid out 200 at a time with the event loop running in between, so a folder of
    // thousands does not freeze the page.
    ImgThumb->setLayoutMode(QListView::Batched);
    ImgThumb->setBatchSize(200);
    ImgThumb->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ImgThumb->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ImgThumb->setModel(sorted_);

    FileList = new QTreeView(frame());
    FileList->setObjectName(QStringLiteral("FileList"));
    FileList->setRootIsDecorated(false);
    FileList->setUniformRowHeights(true);
    FileList->setAlternatingRowColors(true);
    FileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The list's small pictures keep the 4:3 shape and grow with the font: a line height of 16
    // gives 32 by 24.
    FileList->setIconSize(QSize(lineH * 2, lineH * 3 / 2));
    details_->setIconSize(FileList->iconSize());
    FileList->setModel(details_);
    // The spare width goes to the name column; the other three are as wide as their contents.
    FileList->header()->setStretchLastSection(false);
    FileList->header()->setSectionResizeMode(FileDetailsModel::Name, QHeaderView::Stretch);
    FileList->header()->setSectionResizeMode(FileDetailsModel::Size, QHeaderView::ResizeToContents);
    FileList->header()->setSectionResizeMode(FileDetailsModel::Modified, QHeaderView::ResizeToContents);
    FileList->header()->setSectionResizeMode(FileDetailsModel::Status, QHeaderView::ResizeToContents);
    FileList->header()->setSectionsClickable(true);

    views = new QStackedWidget(frame());
    views->addWidget(ImgThumb);
    views->addWidget(FileList);

    auto* previewPane = new QWidget(frame());
    previewPane->setObjectName(QStringLiteral("previewPane"));
    auto* pl = new QVBoxLayout(previewPane);
    pl->setContentsMargins(6, 0, 0, 0);
    preview = new QLabel(previewPane);
    preview->setObjectName(QStringLiteral("preview"));
    preview->setAlignment(Qt::AlignCenter);
    preview->setMinimumSize(thumb);
    // With this policy the label's size does not follow its picture. Otherwise a large pixmap
    // would set a large minimum, and the pane could not be made narrower again after showing it.
    preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    previewCaption = new QLabel(previewPane);
    previewCaption->setObjectName(QStringLiteral("previewCaption"));
    previewCaption->setAlignment(Qt::AlignCenter);
    previewCaption->setWordWrap(true);
    pl->addWidget(preview, 1);
    pl->addWidget(previewCaption);
    // Hidden until butPreview is pressed; updatePreview() does nothing while the pane is hidden,
    // so no picture is decoded for it.
    previewPane->hide();

    splitter = new QSplitter(Qt::Horizontal, frame());
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->addWidget(views);
    splitter->addWidget(previewPane);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setChildrenCollapsible(false);
    frameLayout()->addWidget(splitter, 1);

    lblStatus = new QLabel(frame());
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    lblStatus->hide();
    frameLayout()->addWidget(lblStatus);

    // Runs once for 2.5 seconds each time startStatusTimer() starts it; its end is passed to the
    // logic.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(2500);
    Timer1->setSingleShot(true);

    butCopy = addButton("butCopy", true);
    butClose = addButton("butClose");
    setEscapeButton(butClose);
    connect(butClose, &QPushButton::clicked, this, &ViewerPage::butClose_Click);
    connect(butCopy, &QPushButton::clicked, this, &ViewerPage::butCopy_Click);
    connect(xpTurbo, &QRadioButton::clicked, this, &ViewerPage::xpTurbo_Click);
    connect(xpDeep, &QRadioButton::clicked, this, &ViewerPage::xpDeep_Click);
    // The index may come from either view's model, so only its row is used: it is looked up in
    // sorted_ and mapped to the source. The first item shown under size order may be source row 7,
    // and 7 is what the logic must get.
    const auto opened = [this](const QModelIndex& i) {
        const QModelIndex source = sorted_->mapToSource(sorted_->index(i.row(), 0));
        if (source.isValid()) ImgThumb_ItemOpened(source.row());
    };
    connect(ImgThumb, &QListView::activated, this, opened);
    connect(FileList, &QTreeView::activated, this, opened);
    connect(butGrid, &QPushButton::clicked, this, [this] { setListMode(false); });
    connect(butList, &QPushButton::clicked, this, [this] { setListMode(true); });
    // Showing the pane shares out the width at once: a splitter 1000 wide gives 600 to the files
    // and 400 to the preview.
    connect(butPreview, &QPushButton::toggled, previewPane, [this, previewPane](bool on) {
        previewPane->setVisible(on);
        // The preview takes two fifths of the width.
        if (on) splitter->setSizes({splitter->width() * 3 / 5, splitter->width() * 2 / 5});
        // Put off until control is back in the event loop, so that the picture is scaled to the
        // label's new size and not to the one before the change.
        QTimer::singleShot(0, this, &ViewerPage::updatePreview);
    });
    connect(splitter, &QSplitter::splitterMoved, this, &ViewerPage::updatePreview);
    // The signal comes only from a choice by the user. The entry's place is cast to FileOrder, so
    // the entries load() adds must stay in the order of that enum's values.
    connect(cmbSort, &QComboBox::activated, this, [this](int i) { setOrder(static_cast<FileOrder>(i)); });
    // A click on the status column sorts by name, as a click on the name column does.
    connect(FileList->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        setOrder(column == FileDetailsModel::Size ? FileOrder::Size
                 : column == FileDetailsModel::Modified ? FileOrder::Date
                                                       : FileOrder::Name);
    });
    // A view gets a new selection model with each setModel(), so these connections hold only for
    // the models set above. Giving a view another model later means connecting again.
    connect(ImgThumb->selectionModel(), &QItemSelectionModel::currentChanged, this, &ViewerPage::updatePreview);
    connect(FileList->selectionModel(), &QItemSelectionModel::currentChanged, this, &ViewerPage::updatePreview);
    // A finished thumbnail is a reason to try again only while the preview is empty; a picture
    // already shown is not decoded a second time.
    connect(model_, &ThumbnailModel::pictureDecoded, this, [this] {
        if (preview->isVisible() && preview->pixmap().isNull()) updatePreview();
    });
    connect(Timer1, &QTimer::timeout, this, &ViewerPage::Timer1_Timer);
    connect(cboFilter, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (logic_) logic_->setFilter(static_cast<ViewFilter>(cboFilter->itemData(i).toInt()));
    });
}

QAbstractItemView* ViewerPage::currentView() const {
    return views->currentWidget() == FileList ? static_cast<QAbstractItemView*>(FileList) : ImgThumb;
}

void ViewerPage::setListMode(bool list) {
    // The selection goes with the user from one mode to the other.
    const std::vector<std::string> keep = selectedFiles();
    // The selection was read before this switch, because selectedFiles() asks whichever view is
    // current.
    views->setCurrentWidget(list ? static_cast<QWidget*>(FileList) : ImgThumb);
    // In an exclusive group the checked button cannot be unchecked by itself; it goes up when the
    // other goes down. Setting both therefore ends right in either direction: for the grid, the
    // first call has no effect and the second releases butList.
    QSignalBlocker a(butGrid), b(butList);
    butList->setChecked(list);
    butGrid->setChecked(!list);
    QAbstractItemView* v = currentView();
    v->clearSelection();
    // Files are matched by path and selected in the new view row by row. With several selected,
    // the last one in the shown order becomes the current item.
    for (int row = 0; row < sorted_->rowCount(); ++row) {
        if (std::find(keep.begin(), keep.end(), sorted_->pathAt(row).toStdString()) == keep.end()) continue;
        const QModelIndex i = v->model()->index(row, 0);
        v->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current item without touching the selection; the usual command would
        // drop the rows selected so far.
        v->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
    }
    v->setFocus();
}

// Both the combo box and the header clicks come through here, so the combo box shows the order in
// use whichever of them set it.
void ViewerPage::setOrder(FileOrder order) {
    sorted_->setOrder(order);
    QSignalBlocker block(cmbSort);
    cmbSort->setCurrentIndex(static_cast<int>(order));
}

// In the list a selected row gives one index per column, so only column 0 is counted. The
// selection model promises no order, hence the sort: rows picked as 5, then 2 come out as 2, 5.
std::vector<std::string> ViewerPage::selectedFiles() const {
    std::vector<int> rows;
    for (const QModelIndex& i : currentView()->selectionModel()->selectedIndexes())
        if (i.column() == 0) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<std::string> out;
    for (int r : rows) out.push_back(sorted_->pathAt(r).toStdString());
    return out;
}

// The selection is taken before the folder is asked for. An empty selection ends with a message, a
// cancelled folder choice ends silently, and a copy that failed in part lists each file left out
// below the count of those copied.
void ViewerPage::butCopy_Click() {
    const DesktopTexts& t = desktopTexts();
    const std::vector<std::string> files = selectedFiles();
    if (files.empty()) {
        ui().message(t.line(DesktopLine::NothingSelected), t.line(DesktopLine::CopyFilesTitle), Icon::Information);
        return;
    }
    FileChoice c;
    c.title = t.line(DesktopLine::CopyToTitle);
    c.folder = true;
    c.initialFolder = documentsFolder();
    const std::string folder = ui().chooseFile(c);
    if (folder.empty()) return;
    const CopyOutcome r = CopyFilesInto(files, folder);
    std::string text = std::to_string(r.copied.size()) + " " + t.line(DesktopLine::FilesCopied) + " " + folder;
    if (!r.failed.empty()) {
        text += "\r\n\r\n" + t.line(DesktopLine::NotCopied);
        for (const std::string& f : r.failed) text += "\r\n" + f;
    }
    ui().message(text, t.line(DesktopLine::CopyFilesTitle), r.failed.empty() ? Icon::Information : Icon::Exclamation);
}

// The update waits for the event loop, as the label may not have its new size yet at this point.
void ViewerPage::resizeEvent(QResizeEvent* event) {
    PageWindow::resizeEvent(event);
    if (butPreview->isChecked()) QTimer::singleShot(0, this, &ViewerPage::updatePreview);
}

// Decodes within the call, on the page's own thread, for the current item and not for the whole
// selection. With no current item both the caption and the picture are emptied.
void ViewerPage::updatePreview() {
    if (!preview->isVisible()) return;
    const QModelIndex current = currentView()->currentIndex();
    const QString path = current.isValid() ? sorted_->pathAt(current.row()) : QString();
    previewCaption->setText(QFileInfo(path).fileName());
    if (path.isEmpty()) {
        preview->clear();
        return;
    }
    // The file's own picture where it is one, else the picture it is shown with.
    const QModelIndex source = sorted_->mapToSource(sorted_->index(current.row(), 0));
    QString picture = path;
    // The model's picture differs from the file's path when the kind has only a shared
    // placeholder; that placeholder is then what the preview shows.
    if (source.isValid() && model_->picture(source.row()) != path) picture = model_->picture(source.row());
    // The box is never smaller than a thumbnail in either direction: a label of 90 by 200 with
    // thumbnails of 100 by 75 asks for 100 by 200.
    const QImage image = ThumbnailModel::decodeThumbnail(picture, preview->contentsRect().size().expandedTo(model_->thumbSize()));
    // An unreadable picture leaves an empty pixmap, which is also the state in which
    // pictureDecoded triggers another try.
    preview->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
}

ViewerPage::~ViewerPage() {
    // The views ask the sorted files for paths until they are gone; the
    // paths come from the logic, which goes first.
    ImgThumb->setModel(nullptr);
    FileList->setModel(nullptr);
    logic_.reset();
}

// Texts first, then layout, size and showing, and the logic last: it receives this page as its
// view, so the widgets it writes to have to be ready.
void ViewerPage::load() {
    // 2. The language and the texts.
    language_ = ChooseLanguage();
    LoadImageViewerTexts(texts_, language_);
    programFolder_ = appFolder();
    setWindowTitle(uiText(texts_.caption()));
    lblInfo()->setText(uiText(texts_.lblInfo()));
    Label2()->setText(uiText(texts_.Label2()));
    frame()->setTitle(uiText(texts_.XPFrame201()));
    xpTurbo->setText(uiText(texts_.xpTurbo()));
    xpDeep->setText(uiText(texts_.xpDeep()));
    butClose->setText(uiText(texts_.butClose()));
    const DesktopTexts& more = desktopTexts();
    lblSort->setText(uiText(more.line(DesktopLine::SortBy)));
    // Emptied first, so that loading again does not double the entries.
    cmbSort->clear();
    for (DesktopLine l : {DesktopLine::SortName, DesktopLine::SortDate, DesktopLine::SortSize})
        cmbSort->addItem(uiText(more.line(l)));
    butGrid->setText(uiText(more.line(DesktopLine::GridMode)));
    butList->setText(uiText(more.line(DesktopLine::ListMode)));
    butPreview->setText(uiText(more.line(DesktopLine::Preview)));
    butCopy->setText(uiText(more.line(DesktopLine::CopyTo)));
    // Words used for the filter when the language has no text for them. The rows stand in the
    // order in which the constructor added the entries, as they are matched by place.
    const std::pair<DesktopLine, const char*> filters[] = {{DesktopLine::FilterAll, "All files"},
                                                           {DesktopLine::FilterWholeOnly, "Whole files only"},
                                                           {DesktopLine::FilterDamagedOnly, "Damaged files only"}};
    for (int i = 0; i < cboFilter->count() && i < 3; ++i) {
        const std::string& text = more.line(filters[i].first);
        cboFilter->setItemText(i, uiText(text.empty() ? std::string(filters[i].second) : text));
    }
    details_->setHeaders({uiText(more.line(DesktopLine::SortName)), uiText(more.line(DesktopLine::SortSize)),
                          uiText(more.line(DesktopLine::SortDate)), uiText(more.line(DesktopLine::StatusColumn))});
    details_->setDateWords(uiText(more.line(DesktopLine::DateTaken)), uiText(more.line(DesktopLine::DateOfFile)),
                           uiText(more.line(DesktopLine::DateTakenTip)), uiText(more.line(DesktopLine::DateOfFileTip)));
    // Answers the list's question about a file's state. The logic knows files by their name within
    // the shown folder, so that folder is cut off the front: with "/out/" shown, "/out/a.jpg" is
    // looked up as "a.jpg". A path outside the folder, or a file without a check, gets the facts'
    // initial values.
    details_->setFactsOf([this](const QString& path) {
        FileFacts f;
        if (!logic_) return f;
        const std::string folder = logic_->shownFolder();
        const std::string full = path.toStdString();
        const verify::FileCheck* check =
            full.rfind(folder, 0) == 0 ? logic_->checkOf(full.substr(folder.size())) : nullptr;
        if (!check) return f;
        const DesktopTexts& t = desktopTexts();
        switch (check->status) {
            case verify::CheckStatus::Whole: f.status = uiText(t.line(DesktopLine::StatusWhole)); break;
            case verify::CheckStatus::Damaged:
                f.status = uiText(t.line(DesktopLine::StatusDamaged));
                f.damaged = true;
                break;
            default: f.status = uiText(t.line(DesktopLine::StatusUnchecked)); break;
        }
        return f;
    });
    // The no-files status is two lines at most; keep room for it.
    lblStatus->setMinimumHeight(lblStatus->fontMetrics().lineSpacing() * 2);
    finishLayout();
    // The size is restored before the window is shown, so it does not open in one size and jump to
    // another. Only the maximized state is applied afterwards.
    const bool maximized = restoreSize();
    centre();
    show();
    if (maximized) showMaximized();
    // 1. and 3. The selected view.
    logic_ = std::make_unique<ViewerLogic>(*this, texts_, programFolder_);
    // Loading is a separate step from making the logic: logic_ is already set when addThumbnail()
    // is called back, and can be asked for the folder and the checks.
    logic_->load();
}

namespace {
const char* const kViewerSizeValue = "ViewerSize";   // "1400x900" or "maximized"
}  // namespace

// A missing or unreadable value leaves the page at the size it has. Both numbers are needed;
// "1400" alone is not used.
bool ViewerPage::restoreSize() {
    const std::string stored = ReadRegistryString(kSettingsKey, kViewerSizeValue);
    if (stored == "maximized") return true;
    int w = 0, h = 0;
    if (std::sscanf(stored.c_str(), "%dx%d", &w, &h) != 2) return false;
    // Never smaller than the page was drawn for, never larger than the screen.
    const QScreen* screen = QApplication::primaryScreen();
    // Without a known screen the stored size is its own upper limit, so only the minimum still
    // applies.
    const QSize room = screen ? screen->availableGeometry().size() : QSize(w, h);
    // With a minimum of 600 by 450 and 1920 by 1040 available, a stored 800x5000 becomes 800 by
    // 1040. The upper limit is raised to the minimum because std::clamp needs its bounds in order,
    // and a small screen may offer less than the minimum.
    resize(std::clamp(w, minimumWidth(), std::max(minimumWidth(), room.width())),
           std::clamp(h, minimumHeight(), std::max(minimumHeight(), room.height())));
    return false;
}

// One value holds either the word or the numbers, so closing the window maximized replaces the
// size stored before.
void ViewerPage::unload() {
    // The size the person gave the window comes back next time.
    WriteRegistryString(kSettingsKey, kViewerSizeValue,
                        isMaximized() ? std::string("maximized")
                                      : std::to_string(width()) + "x" + std::to_string(height()));
}

void ViewerPage::xpTurbo_Click() {
    // A radio button sends clicked even when it was chosen already, so the logic may be told of
    // the same choice again.
    if (logic_) logic_->optionChanged(ViewKind::Turbo, xpTurbo->isChecked());
}

void ViewerPage::xpDeep_Click() {
    if (logic_) logic_->optionChanged(ViewKind::Deep, xpDeep->isChecked());
}

// The index is a source row, as the activation handler maps it, not the place at which the file is
// shown.
void ViewerPage::ImgThumb_ItemOpened(int index) {
    if (logic_) logic_->openItem(index);
}

void ViewerPage::butClose_Click() {
    // Disabled first, so a second click cannot run this again while the menu is being shown.
    butClose->setEnabled(false);
    // The menu appears before this page closes. By default Qt ends the program when its last
    // window closes, so the other order could leave it with none.
    App::instance().showMainMenu();
    closePage();
}

void ViewerPage::Timer1_Timer() {
    if (logic_) logic_->timerTick();
}

void ViewerPage::clearThumbnails() {
    model_->clear();
    // Another folder: the file shown in the preview is not in it.
    preview->clear();
    previewCaption->clear();
}

// Appends one file and then marks its row, which is the last one. The caption is the file's name
// in the shown folder, and serves for the path and for looking up the check.
void ViewerPage::addThumbnail(const std::string& caption, const std::string& picture) {
    // Raws, videos, audio and pictures of other formats get a picture of
    // their own (preview, frame, playing time, the picture); only unknown
    // kinds share their placeholder.
    const bool shared = !HasOwnThumbnail(caption);
    // The name is joined on without a separator, so the shown folder has to end with one. Before
    // there is a logic, the picture handed in is used.
    const QString pic = QString::fromStdString(shared || !logic_ ? picture : logic_->shownFolder() + caption);
    model_->append(QString::fromStdString(caption), pic, shared);
    const verify::FileCheck* check = logic_ ? logic_->checkOf(caption) : nullptr;
    // Damage comes before the note on pieces: a damaged file put together from 3 pieces gets the
    // damage tip only. A file in one piece, or without a check, gets neither.
    if (check && check->status == verify::CheckStatus::Damaged)
        model_->setDamaged(model_->rowCount() - 1,
                           QString::fromStdString(desktopTexts().format(DesktopLine::DamagedTip, {verify::DamageText(*check, desktopTexts())})),
                           check->decoded);
    else if (check && check->pieces > 1)
        model_->setNote(model_->rowCount() - 1,
                        QString::fromStdString(desktopTexts().format(DesktopLine::PutBackTogether, {std::to_string(check->pieces)})));
}

void ViewerPage::setStatus(const std::string& text, bool visible) {
    // Stopped so that the time left from an earlier message cannot run out on this one. A caller
    // who wants the new text timed has to call startStatusTimer() after this, not before.
    Timer1->stop();
    lblStatus->setText(uiText(text));
    lblStatus->setVisible(visible);
}

void ViewerPage::startStatusTimer() { Timer1->start(); }

void ViewerPage::setSelectedView(ViewKind kind) {
    // Signals are held back because the logic itself sets this choice and needs no answer to it.
    QSignalBlocker a(xpTurbo), b(xpDeep);
    (kind == ViewKind::Turbo ? xpTurbo : xpDeep)->setChecked(true);
}

// Handles waiting clicks and other events as well as painting, so the page's handlers can run
// inside the caller's loop. A caller must expect the filter, the view or the files to have changed
// when this returns.
void ViewerPage::pumpEvents() { QCoreApplication::processEvents(); }

}  // namespace camrescue
