/*
 * Builds and fills the panel that shows how a run ended. The constructor creates the fixed widgets
 * once, and show() can then be called for each finished run, replacing the texts, figures and
 * damaged files of the run before. Buttons and lists are only set up here; their clicks are not
 * connected in this code. Each damaged file's row carries its real path beside the text shown.
 */
#include "camrescue/wizard/qt/ResultPanel.h"

#include "camrescue/platform/qt/QtUserInterface.h"
#include "camrescue/shell/qt/PageWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace camrescue {

ResultPanel::ResultPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ResultPanel"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    headline = new QLabel(this);
    headline->setObjectName(QStringLiteral("lblResult"));
    headline->setFont(promptFont());
    headline->setWordWrap(true);
    l->addWidget(headline);
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(6);
    // The value column takes the spare width, so long paths get the room and the labels stay
    // narrow.
    grid_->setColumnStretch(1, 1);
    l->addLayout(grid_);
    notes = new QLabel(this);
    notes->setObjectName(QStringLiteral("lblResultNotes"));
    notes->setWordWrap(true);
    l->addWidget(notes);
    damagedCaption = new QLabel(this);
    damagedCaption->setObjectName(QStringLiteral("lblDamaged"));
    damagedCaption->setWordWrap(true);
    l->addWidget(damagedCaption);
    damagedList = new QListWidget(this);
    damagedList->setObjectName(QStringLiteral("lstDamaged"));
    damagedList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With factor 1 the list takes the spare height. While it is hidden, the stretch below takes
    // that height and keeps the buttons at the bottom.
    l->addWidget(damagedList, 1);
    l->addStretch(0);
    auto* row = new QHBoxLayout;
    openFolder = new QPushButton(this);
    openFolder->setObjectName(QStringLiteral("butOpenFolder"));
    // Otherwise, inside a dialog, Enter could press this button without the user choosing it.
    openFolder->setAutoDefault(false);
    viewFiles = new QPushButton(this);
    viewFiles->setObjectName(QStringLiteral("butViewFiles"));
    viewFiles->setAutoDefault(false);
    deepScanNow = new QPushButton(this);
    deepScanNow->setObjectName(QStringLiteral("butDeepScanNow"));
    deepScanNow->setAutoDefault(false);
    row->addWidget(openFolder);
    row->addWidget(viewFiles);
    row->addWidget(deepScanNow);
    row->addStretch(1);
    l->addLayout(row);
}

void ResultPanel::show(const RunSummary& s, const DesktopTexts& t) {
    headline->setText(uiText(s.headline));
    // Deleting a label also takes it out of the grid, so the rows can be filled again from 0. The
    // vector must be cleared afterwards, as its pointers are dead by then.
    for (auto& [label, value] : figures) {
        delete label;
        delete value;
    }
    figures.clear();
    int r = 0;
    for (const auto& [name, value] : s.figures) {
        auto* n = new QLabel(uiText(name), this);
        // A long folder path may break after any "/".
        QString shown = uiText(value);
        // U+200B has no width but permits a line break, so "/a/b" can wrap after either slash.
        shown.replace(QLatin1Char('/'), QStringLiteral("/\u200b"));
        auto* v = new QLabel(shown, this);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->setWordWrap(true);
        QFont bold = v->font();
        bold.setBold(true);
        v->setFont(bold);
        grid_->addWidget(n, r, 0, Qt::AlignTop);
        grid_->addWidget(v, r, 1);
        figures.emplace_back(n, v);
        ++r;
    }
    QString noteText;
    for (const std::string& n : s.notes) noteText += (noteText.isEmpty() ? QString() : QStringLiteral("\n")) + uiText(n);
    notes->setText(noteText);
    notes->setVisible(!s.notes.empty());
    damagedCaption->setText(uiText(s.damagedCaption));
    damagedCaption->setVisible(!s.damagedFiles.empty());
    damagedList->clear();
    for (const RunSummary::Damaged& f : s.damagedFiles) {
        // Giving the list as parent adds the item to it and makes the list its owner; clear()
        // deletes it.
        auto* item = new QListWidgetItem(QString::fromStdString(f.shown), damagedList);
        // The row's text may differ from the path, so code that opens the file has to read this
        // role.
        item->setData(Qt::UserRole, QString::fromStdString(f.path));
        item->setToolTip(f.why.empty() ? QString::fromStdString(f.path) : uiText(t.format(DesktopLine::DamagedTip, {f.why})));
    }
    damagedList->setVisible(!s.damagedFiles.empty());
    openFolder->setText(uiText(t.line(DesktopLine::OpenFolderButton)));
    openFolder->setEnabled(!s.resultFolder.empty());
    viewFiles->setText(uiText(t.line(DesktopLine::ViewFilesButton)));
    deepScanNow->setText(uiText(t.line(DesktopLine::DeepScanNowButton)));
    deepScanNow->setVisible(s.offerDeepScan);
    // This class's show() hides the one of QWidget, so the base must be named to make the panel
    // visible.
    QWidget::show();
}

}  // namespace camrescue
