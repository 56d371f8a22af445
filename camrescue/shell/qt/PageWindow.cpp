/*
 * Builds the window shell that the program's pages derive from and holds the rules for closing it.
 * The constructor creates a painted side bar, a title strip, an empty frame and a button row; a
 * derived page fills these and then calls finishLayout(), which measures the result, sizes the
 * window and hands out Alt letters. Sizes pass through twips(), so they follow the application
 * font, and QApplication must exist first. A close goes one of three ways in closeEvent(), chosen
 * by the program-wide ending flag and the page's own closing_ flag.
 */
#include "camrescue/shell/qt/PageWindow.h"

#include "camrescue/shell/MainMenu.h"
#include "camrescue/shell/ShellOpen.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/platform/Folders.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/qt/App.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QCloseEvent>
#include <QHash>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QShortcut>
#include <QTimer>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <algorithm>

#include <cmath>

namespace camrescue {

std::string appFolder() {
    const std::string& p = frmPasser().appPath();
    return p.empty() ? programFolder() : p;
}

// The cache key is the full path, so once appFolder() changes, the same name is loaded again from
// the new folder. A picture that failed to load is cached as a null pixmap too, and is not retried
// for that path.
QPixmap programPicture(const char* name) {
    static QHash<QString, QPixmap> cache;
    const QString path = QString::fromStdString(appFolder() + "/Images/" + name);
    auto it = cache.find(path);
    if (it == cache.end()) it = cache.insert(path, QPixmap(path));
    return *it;
}

double pageScale() {
    // The pages were laid out for a font whose lines are 14 pixels high.
    const double h = QFontMetricsF(QApplication::font()).height();
    // A small font never shrinks the pages: a line height of 12 still gives 1.0, while 21 gives
    // 1.5.
    return std::max(1.0, h / 14.0);
}

// Rounded to the nearest pixel after scaling: 1335 twips are 89 pixels at scale 1.0, and 133.5, so
// 134, at scale 1.5.
int twips(int value) { return static_cast<int>(std::lround(value / 15.0 * pageScale())); }

void SetPageWindowFlags(QWidget* window) {
    const Qt::WindowFlags f = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                              Qt::WindowCloseButtonHint;
    // setWindowFlags() hides a window that is showing, so it is skipped when nothing would change.
    // Otherwise the visibility is noted beforehand and restored afterwards.
    if (window->windowFlags() == f) return;
    const bool visible = window->isVisible();
    window->setWindowFlags(f);
    if (visible) window->show();
}

// Works in two rounds: the letters already marked in any text are collected first, so that no new
// one collides with them, then the unmarked buttons choose in order. With "Back" and "Browse", the
// first becomes "&Back"; the second finds b taken, has no other word start, and becomes "B&rowse"
// in the second pass.
void AssignMnemonics(QWidget* root) {
    QList<QAbstractButton*> buttons = root->findChildren<QAbstractButton*>();
    // A page's default button (Start) gets its letter first: the others
    // make do with what is left.
    std::stable_partition(buttons.begin(), buttons.end(), [](QAbstractButton* b) {
        const auto* push = qobject_cast<QPushButton*>(b);
        return push && push->isDefault();
    });
    QSet<QChar> used;
    const auto mnemonicOf = [](const QString& text) -> QChar {
        const int at = text.indexOf(QLatin1Char('&'));
        return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
    };
    for (QAbstractButton* b : buttons)
        if (const QChar c = mnemonicOf(b->text()); !c.isNull()) used.insert(c);
    for (QAbstractButton* b : buttons) {
        const QString text = b->text();
        // Texts that already carry a mark are left alone, so a repeated call keeps the letters
        // given earlier.
        if (text.isEmpty() || text.contains(QLatin1Char('&'))) continue;
        int pick = -1;
        // A word's first letter first, then any letter.
        for (int pass = 0; pass < 2 && pick < 0; ++pass)
            for (int i = 0; i < text.size() && pick < 0; ++i) {
                const QChar c = text.at(i);
                const bool wordStart = i == 0 || !text.at(i - 1).isLetterOrNumber();
                if (c.isLetterOrNumber() && (pass == 1 || wordStart) && !used.contains(c.toLower())) pick = i;
            }
        // With every letter and digit of its text taken, a button stays without a mnemonic.
        if (pick < 0) continue;
        used.insert(text.at(pick).toLower());
        b->setText(QString(text).insert(pick, QLatin1Char('&')));
    }
}

// Takes effect once per process. Both main() and every page constructor call it, so whichever
// comes first sets the look and the rest return at once.
void applyProgramLook() {
    static bool done = false;
    if (done) return;
    done = true;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p = QApplication::style()->standardPalette();
    p.setColor(QPalette::Window, QColor(246, 248, 251));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(238, 242, 247));
    p.setColor(QPalette::Button, QColor(240, 243, 247));
    p.setColor(QPalette::Highlight, QColor(30, 98, 180));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(30, 98, 180));
    QApplication::setPalette(p);
    // The rules find their widgets by object name, so XPFrame201 and lblStatus must keep those
    // names to be styled. The frame's top margin is the space its title is drawn in.
    qApp->setStyleSheet(QStringLiteral(
        "QGroupBox#XPFrame201 { background: white; border: 1px solid #c9d3e0; border-radius: 8px;"
        "  margin-top: 1.6ex; padding: 10px 8px 8px 8px; color: #1e4f8f; }"
        "QGroupBox#XPFrame201::title { subcontrol-origin: margin; left: 12px; padding: 0 4px; }"
        "QGroupBox#XPFrame201 QLabel, QGroupBox#XPFrame201 QRadioButton { color: #1f2933; }"
        "QPushButton { min-height: 1.9em; padding: 2px 14px; }"
        "QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }"
        "QLabel#lblStatus { color: #52606d; }"));
}

QFont titleFont() {
    QFont f = QApplication::font();
    f.setPointSizeF(f.pointSizeF() * 1.55);
    f.setBold(true);
    return f;
}

QFont subtitleFont() {
    QFont f = QApplication::font();
    f.setPointSizeF(f.pointSizeF() * 1.02);
    return f;
}

QFont promptFont() {
    QFont f = QApplication::font();
    f.setPointSizeF(f.pointSizeF() * 1.12);
    f.setBold(true);
    return f;
}

// Only the size differs from the application font; the weight is left as it is.
QFont optionFont() {
    QFont f = QApplication::font();
    f.setPointSizeF(f.pointSizeF() * 1.05);
    return f;
}

// ---------------------------------------------------------------------------

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
}

// Counts as a click only if the left button is released inside the label, so dragging off it
// before letting go cancels.
void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(event);
}

SideBar::SideBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Image1"));
    link_ = new LinkLabel(this);
    link_->setObjectName(QStringLiteral("Label11"));
    QPalette p = link_->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    link_->setPalette(p);
    link_->setAlignment(Qt::AlignCenter);
    const QString site = QString::fromStdString(MakerWebSite());
    QString shown = site;
    // Only the shown text loses its leading scheme; the tooltip and the click use the full
    // address.
    shown.remove(QRegularExpression(QStringLiteral("^[a-zA-Z]+://")));
    link_->setText(shown);
    link_->setToolTip(site);
    // The address is captured by value because the local string is gone by the time of a click.
    connect(link_, &LinkLabel::clicked, this, [site] { OpenBrowser(site.toStdString()); });
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(6, 6, 6, 10);
    l->addStretch(1);
    l->addWidget(link_);
}

// Painted back to front: gradient, circles, icon, then the texts, each placed below the previous
// one. At a width of 180 the icon is min(90, 96) = 90 pixels wide and starts at x = 45.
void SideBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width() * 0.4, height());
    g.setColorAt(0.0, QColor(22, 72, 140));
    g.setColorAt(1.0, QColor(16, 120, 150));
    p.fillRect(rect(), g);
    // Soft circles as decoration.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 18));
    p.drawEllipse(QPointF(width() * 0.9, height() * 0.78), width() * 0.7, width() * 0.7);
    p.setBrush(QColor(255, 255, 255, 12));
    p.drawEllipse(QPointF(width() * 0.05, height() * 0.55), width() * 0.45, width() * 0.45);
    // The program icon and name.
    const QPixmap icon = programPicture("camrescue.png");
    const int iconSize = std::min(width() / 2, 96);
    const QRect iconRect((width() - iconSize) / 2, 28, iconSize, iconSize);
    // A missing icon leaves its space empty; the name below does not move up.
    if (!icon.isNull()) p.drawPixmap(iconRect, icon);
    QFont f = titleFont();
    p.setFont(f);
    p.setPen(Qt::white);
    const QRect nameRect(0, iconRect.bottom() + 10, width(), QFontMetrics(f).height() + 4);
    p.drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("camrescue"));
    QFont small = QApplication::font();
    p.setFont(small);
    p.setPen(QColor(255, 255, 255, 200));
    p.drawText(QRect(0, nameRect.bottom() + 2, width(), QFontMetrics(small).height() + 2), Qt::AlignHCenter,
               QString::fromStdString(SplashVersionText()));
}

// ---------------------------------------------------------------------------

namespace {

// Paints only the backdrop of the title strip. The page's title and subtitle are child labels,
// laid out over it by the PageWindow constructor.
class TopBar : public QWidget {
public:
    explicit TopBar(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("imgTopBar")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, width(), 0);
        g.setColorAt(0.0, QColor(232, 240, 250));
        g.setColorAt(1.0, QColor(246, 248, 251));
        p.fillRect(rect(), g);
        QPainterPath wave;
        wave.moveTo(width() * 0.45, height());
        wave.cubicTo(width() * 0.65, height() * 0.35, width() * 0.8, height() * 1.1, width(), height() * 0.2);
        wave.lineTo(width(), height());
        wave.closeSubpath();
        p.fillPath(wave, QColor(30, 98, 180, 22));
        p.setPen(QColor(210, 220, 232));
        p.drawLine(0, height() - 1, width(), height() - 1);
    }
};

}  // namespace

PageWindow::PageWindow(const char* formName, int widthTwips, int heightTwips, QWidget* parent)
    : QWidget(parent), widthTwips_(widthTwips), heightTwips_(heightTwips) {
    applyProgramLook();
    setObjectName(QString::fromLatin1(formName));
    // An accepted close also deletes the page, so pages must be created with new, and pointers to
    // them must not be used after they close.
    setAttribute(Qt::WA_DeleteOnClose);
    SetPageWindowFlags(this);
    // Ctrl+Q wherever the focus is; Escape when no control takes it (a list
    // or an open drop-down keeps its own).
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    // requestClose() is virtual, so a page's override is what the shortcut runs.
    connect(quit, &QShortcut::activated, this, &PageWindow::requestClose);
    setWindowIcon(QIcon(programPicture("camrescue.png")));

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    sideBar_ = new SideBar(this);
    sideBar_->setFixedWidth(twips(2700));
    root->addWidget(sideBar_);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    // The stretch gives all extra width to this side; the side bar keeps its fixed width.
    root->addLayout(right, 1);

    auto* top = new TopBar(this);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(18, 14, 18, 12);
    topLayout->setSpacing(2);
    lblInfo_ = new QLabel(top);
    lblInfo_->setObjectName(QStringLiteral("lblInfo"));
    lblInfo_->setFont(titleFont());
    QPalette tp = lblInfo_->palette();
    tp.setColor(QPalette::WindowText, QColor(22, 60, 112));
    lblInfo_->setPalette(tp);
    label2_ = new QLabel(top);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setFont(subtitleFont());
    label2_->setWordWrap(true);
    QPalette sp = label2_->palette();
    sp.setColor(QPalette::WindowText, QColor(82, 96, 109));
    label2_->setPalette(sp);
    topLayout->addWidget(lblInfo_);
    topLayout->addWidget(label2_);
    right->addWidget(top);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(18, 12, 18, 14);
    body->setSpacing(12);
    frame_ = new QGroupBox(this);
    frame_->setObjectName(QStringLiteral("XPFrame201"));
    frameLayout_ = new QVBoxLayout(frame_);
    frameLayout_->setSpacing(8);
    body->addWidget(frame_, 1);

    buttonRow_ = new QHBoxLayout;
    leftButtons_ = new QHBoxLayout;
    rightButtons_ = new QHBoxLayout;
    leftButtons_->setSpacing(8);
    rightButtons_->setSpacing(8);
    buttonRow_->addLayout(leftButtons_);
    buttonRow_->addStretch(1);
    buttonRow_->addLayout(rightButtons_);
    body->addLayout(buttonRow_);
    right->addLayout(body, 1);
}

// Buttons appear from left to right in the order they are added, separately for each side of the
// row.
QPushButton* PageWindow::addButton(const char* name, bool leftSide) {
    auto* b = new QPushButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumWidth(twips(1335));
    b->setAutoDefault(false);
    (leftSide ? leftButtons_ : rightButtons_)->addWidget(b);
    return b;
}

// To be called once the page's controls and texts are in place, since both the measuring and the
// Alt letters depend on them.
void PageWindow::finishLayout() {
    // The frame's caption is bold; the controls inside keep the page's font
    // unless they have their own.
    QFont bold = QApplication::font();
    bold.setBold(true);
    frame_->setFont(bold);
    // Children would otherwise inherit the frame's bold font. WA_SetFont marks a widget given a
    // font explicitly, and such a widget keeps it.
    for (QWidget* w : frame_->findChildren<QWidget*>())
        if (!w->testAttribute(Qt::WA_SetFont)) w->setFont(QApplication::font());
    // The size the page was drawn for, grown where the texts of the language
    // and the desktop's font need more room, so nothing is clipped.
    QLayout* l = layout();
    // Brings pending layout changes into effect, so that the minimum size read next is current.
    l->activate();
    const QSize min = l->minimumSize();
    const int w = std::max(twips(widthTwips_), min.width());
    int h = std::max(twips(heightTwips_), min.height());
    // Wrapped labels get taller as the window gets narrower, so the height can only be settled
    // once the width is known.
    if (l->hasHeightForWidth()) h = std::max(h, l->totalHeightForWidth(w));
    // The layout keeps the window from shrinking below what its controls
    // need; the size the page was drawn for is where it starts.
    if (!isMaximized() && (width() < w || height() < h || !testAttribute(Qt::WA_Resized))) resize(w, h);
    AssignMnemonics(this);
}

// Only ever enlarges: a 600x400 window whose controls need 640x380 becomes 640x400.
void PageWindow::growToFit() {
    QLayout* l = layout();
    l->activate();
    const QSize min = l->minimumSize();
    const int w = std::max(width(), min.width());
    int h = std::max(height(), min.height());
    if (l->hasHeightForWidth()) h = std::max(h, l->totalHeightForWidth(w));
    if (w > width() || h > height()) resize(w, h);
    l->activate();
}

// Uses the window's present size, so it belongs after finishLayout(). The area taken excludes
// space the desktop reserves, such as a taskbar.
void PageWindow::centre() {
    QScreen* screen = QApplication::primaryScreen();
    if (!screen) return;
    const QRect avail = screen->availableGeometry();
    move(avail.center() - QPoint(width() / 2, height() / 2));
}

void PageWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Q && event->modifiers() == Qt::ControlModifier) {
        requestClose();
        return;
    }
    // A hidden or disabled way back is not pressed; the key then goes on to QWidget.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && escapeButton_ &&
        escapeButton_->isVisible() && escapeButton_->isEnabled()) {
        escapeButton_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PageWindow::askCloseProgram() {
    // Shared by all pages: a second request while the question is open gets false, the same answer
    // as No, as does one made after the program has ended.
    static bool asking = false;
    if (asking || App::instance().ended()) return false;
    asking = true;
    MainMenuTexts texts;
    LoadMainMenuTexts(texts, ChooseLanguage());
    const bool yes = AskCloseProgram(texts);
    asking = false;
    return yes;
}

void PageWindow::requestClose() {
    if (askCloseProgram()) App::instance().endProgram(0);
}

void PageWindow::closePage() {
    // Must be set before close(), because closeEvent() takes a close without it for the title
    // bar's and turns it into the close question.
    closing_ = true;
    close();
}

namespace {
// One flag for all pages, tested before closing_, so it overrides both the question and unload().
bool g_programEnding = false;
}  // namespace

void setProgramEnding(bool ending) { g_programEnding = ending; }

void PageWindow::closeEvent(QCloseEvent* event) {
    // The program ends: every page closes without its unload steps.
    if (g_programEnding) {
        event->accept();
        return;
    }
    // The title bar's close box and Alt+F4: the close question, asked once
    // the close event is over.
    if (!closing_) {
        event->ignore();
        // The timer is tied to this page, so the question is dropped if the page is destroyed
        // first.
        QTimer::singleShot(0, this, &PageWindow::requestClose);
        return;
    }
    // Reached only through closePage(). The derived page is still whole here, as deletion follows
    // the accepted close.
    unload();
    event->accept();
}

}  // namespace camrescue
