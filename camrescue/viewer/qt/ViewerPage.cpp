#include "camrescue/viewer/qt/ViewerPage.h"

#include "camrescue/platform/Folders.h"
#include "camrescue/platform/qt/QtUserInterface.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/shell/qt/App.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace camrescue {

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
    cboFilter = new QComboBox(frame());
    cboFilter->setObjectName(QStringLiteral("cboFilter"));
    cboFilter->addItem(QStringLiteral("All files"), static_cast<int>(ViewFilter::All));
    cboFilter->addItem(QStringLiteral("Whole only"), static_cast<int>(ViewFilter::WholeOnly));
    cboFilter->addItem(QStringLiteral("Damaged only"), static_cast<int>(ViewFilter::DamagedOnly));
    options->addWidget(cboFilter);
    xpTurbo->setChecked(true);
    frameLayout()->addLayout(options);

    const int thumbW = twips(1500);
    const QSize thumb(thumbW, thumbW * 3 / 4);
    model_ = new ThumbnailModel(thumb, this);
    ImgThumb = new QListView(frame());
    ImgThumb->setObjectName(QStringLiteral("ImgThumb"));
    ImgThumb->setViewMode(QListView::IconMode);
    ImgThumb->setResizeMode(QListView::Adjust);
    ImgThumb->setMovement(QListView::Static);
    ImgThumb->setUniformItemSizes(true);
    ImgThumb->setIconSize(thumb);
    const int lineH = ImgThumb->fontMetrics().height();
    ImgThumb->setGridSize(QSize(thumb.width() + 16, thumb.height() + lineH + 14));
    ImgThumb->setTextElideMode(Qt::ElideMiddle);
    ImgThumb->setWordWrap(false);
    ImgThumb->setSpacing(2);
    ImgThumb->setLayoutMode(QListView::Batched);
    ImgThumb->setBatchSize(200);
    ImgThumb->setSelectionMode(QAbstractItemView::SingleSelection);
    ImgThumb->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ImgThumb->setModel(model_);
    frameLayout()->addWidget(ImgThumb, 1);

    lblStatus = new QLabel(frame());
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    lblStatus->hide();
    frameLayout()->addWidget(lblStatus);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(2500);
    Timer1->setSingleShot(true);

    butClose = addButton("butClose");
    connect(butClose, &QPushButton::clicked, this, &ViewerPage::butClose_Click);
    connect(xpTurbo, &QRadioButton::clicked, this, &ViewerPage::xpTurbo_Click);
    connect(xpDeep, &QRadioButton::clicked, this, &ViewerPage::xpDeep_Click);
    connect(ImgThumb, &QListView::activated, this, [this](const QModelIndex& i) { ImgThumb_ItemOpened(i.row()); });
    connect(Timer1, &QTimer::timeout, this, &ViewerPage::Timer1_Timer);
    connect(cboFilter, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (logic_) logic_->setFilter(static_cast<ViewFilter>(cboFilter->itemData(i).toInt()));
    });
}

ViewerPage::~ViewerPage() = default;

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
    // The no-files status is two lines at most; keep room for it.
    lblStatus->setMinimumHeight(lblStatus->fontMetrics().lineSpacing() * 2);
    finishLayout();
    centre();
    show();
    // 1. and 3. The selected view.
    logic_ = std::make_unique<ViewerLogic>(*this, texts_, programFolder_);
    logic_->load();
}

void ViewerPage::xpTurbo_Click() {
    if (logic_) logic_->optionChanged(ViewKind::Turbo, xpTurbo->isChecked());
}

void ViewerPage::xpDeep_Click() {
    if (logic_) logic_->optionChanged(ViewKind::Deep, xpDeep->isChecked());
}

void ViewerPage::ImgThumb_ItemOpened(int index) {
    if (logic_) logic_->openItem(index);
}

void ViewerPage::butClose_Click() {
    butClose->setEnabled(false);
    App::instance().showMainMenu();
    closePage();
}

void ViewerPage::Timer1_Timer() {
    if (logic_) logic_->timerTick();
}

void ViewerPage::clearThumbnails() { model_->clear(); }

void ViewerPage::addThumbnail(const std::string& caption, const std::string& picture) {
    // Raws, videos and audio get a picture of their own (preview, frame,
    // playing time); only unknown kinds share their placeholder.
    const PictureKind kind = PictureKindOf(caption);
    const bool shared = kind == PictureKind::Unknown;
    const QString pic = QString::fromStdString(shared || !logic_ ? picture : logic_->shownFolder() + caption);
    model_->append(QString::fromStdString(caption), pic, shared);
    const verify::FileCheck* check = logic_ ? logic_->checkOf(caption) : nullptr;
    if (check && check->status == verify::CheckStatus::Damaged)
        model_->setDamaged(model_->rowCount() - 1, QString::fromStdString("Damaged: " + check->detail));
}

void ViewerPage::setStatus(const std::string& text, bool visible) {
    Timer1->stop();
    lblStatus->setText(uiText(text));
    lblStatus->setVisible(visible);
}

void ViewerPage::startStatusTimer() { Timer1->start(); }

void ViewerPage::setSelectedView(ViewKind kind) {
    QSignalBlocker a(xpTurbo), b(xpDeep);
    (kind == ViewKind::Turbo ? xpTurbo : xpDeep)->setChecked(true);
}

void ViewerPage::pumpEvents() { QCoreApplication::processEvents(); }

}  // namespace camrescue
