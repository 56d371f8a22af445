/*
 * Shows a start window in the shape of its picture for two seconds and then hands over to App.
 * showSplash prepares the version and the picture, shows the layered window and starts a timer,
 * whose end calls splashDone. The shape rests on one key colour: SplashPicture leaves it around
 * the card, MakeWindowLayered cuts it out of the window's shape and paintEvent turns it
 * transparent, so the colour in the attributes has to be the one the picture is filled with.
 */
#include "camrescue/shell/qt/SplashPage.h"

#include "camrescue/platform/Folders.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/PageWindow.h"

#include <QApplication>
#include <QBitmap>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <stdexcept>

namespace camrescue {

namespace {

// The line under the program's name, in the user's language (the splash
// comes before any page has loaded its texts).
QString splashLine() {
    // Loads only when the line is empty, so texts already loaded are kept. If it is still empty
    // afterwards, the English line below stands in.
    if (desktopTexts().line(DesktopLine::SplashLine).empty()) LoadDesktopTexts(ChooseLanguage());
    const std::string& line = desktopTexts().line(DesktopLine::SplashLine);
    return line.empty() ? QStringLiteral("Photo, video and audio rescue for camera memory cards") : QString::fromStdString(line);
}

}  // namespace

// The two flags are independent, and only the colour key needs a picture. A failure is shown to
// the user here and reported as false; it leaves the opacity as it was, because the throws come
// before that step.
bool MakeWindowLayered(QWidget* window, const QPixmap& picture, const LayeredAttributes& a) {
    try {
        if (!window) throw std::runtime_error("no window to make layered");
        if (a.flags & kLayeredColorKey) {
            // The key holds red in its lowest byte and blue in its third, so 0xFF0000 is pure
            // blue.
            const QColor key(a.colorKey & 0xFF, (a.colorKey >> 8) & 0xFF, (a.colorKey >> 16) & 0xFF);
            if (picture.isNull()) throw std::runtime_error("the window has no picture");
            // Every pixel of the key colour is left out of the window's shape.
            window->setMask(picture.createMaskFromColor(key, Qt::MaskInColor));
        }
        // An alpha of 51 gives 0.2; without the flag the window is opaque whatever alpha holds.
        window->setWindowOpacity((a.flags & kLayeredAlpha) ? a.alpha / 255.0 : 1.0);
        return true;
    } catch (const std::exception& e) {
        ui().message(std::string(e.what()) + " Source : MakeWindowLayered", "camrescue", Icon::None);
        return false;
    }
}

QPixmap SplashPicture(const QSize& size) {
    QPixmap pm(size);
    // This is the key colour. What stays uncovered around the card becomes the see-through part of
    // the window.
    pm.fill(QColor(0, 0, 255));
    QPainter p(&pm);
    const QRectF card = QRectF(pm.rect()).adjusted(6, 6, -6, -6);
    QPainterPath shape;
    shape.addRoundedRect(card, 18, 18);
    // The card's edge is drawn without smoothing so no pixel mixes with the key colour.
    QLinearGradient g(card.topLeft(), card.bottomRight());
    g.setColorAt(0.0, QColor(22, 72, 140));
    g.setColorAt(1.0, QColor(16, 128, 152));
    p.fillPath(shape, g);
    p.setRenderHint(QPainter::Antialiasing);
    // The circles reach beyond the card. Without the clip they would tint the background, and
    // tinted pixels would no longer match the key.
    p.setClipPath(shape);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 20));
    p.drawEllipse(QPointF(card.right() - card.width() * 0.1, card.bottom()), card.height() * 0.8, card.height() * 0.8);
    p.setBrush(QColor(255, 255, 255, 14));
    p.drawEllipse(QPointF(card.left() + card.width() * 0.15, card.top()), card.height() * 0.45, card.height() * 0.45);
    p.setClipping(false);

    const QPixmap icon = programPicture("camrescue.png");
    // At 499 by 327 pixels the card is 315 high, which gives an icon of 113.
    const int iconSize = static_cast<int>(card.height() * 0.36);
    const QRect iconRect(static_cast<int>(card.left() + card.width() * 0.08), static_cast<int>(card.top() + card.height() * 0.16),
                         iconSize, iconSize);
    if (!icon.isNull()) p.drawPixmap(iconRect, icon);

    QFont name = QApplication::font();
    name.setPointSizeF(name.pointSizeF() * 2.8);
    name.setBold(true);
    p.setFont(name);
    p.setPen(Qt::white);
    const int textLeft = iconRect.right() + 18;
    const QRect nameRect(textLeft, iconRect.top(), static_cast<int>(card.right()) - textLeft - 10, iconSize / 2 + 8);
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("camrescue"));
    QFont tag = QApplication::font();
    tag.setPointSizeF(tag.pointSizeF() * 1.15);
    p.setFont(tag);
    p.setPen(QColor(255, 255, 255, 215));
    p.drawText(QRect(textLeft, nameRect.bottom() + 4, nameRect.width(), iconSize),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               splashLine());
    p.setPen(QColor(255, 255, 255, 60));
    // The same 0.24 as in showSplash, so the version label sits just below this line.
    p.drawLine(QPointF(card.left() + 24, card.bottom() - card.height() * 0.24),
               QPointF(card.right() - 24, card.bottom() - card.height() * 0.24));
    return pm;
}

SplashPage::SplashPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmStartup"));
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // 499 by 327 pixels at page scale 1; showSplash draws the picture to this size.
    setFixedSize(twips(7485), twips(4905));
    lblVersion_ = new QLabel(this);
    lblVersion_->setObjectName(QStringLiteral("lblVersion"));
    lblVersion_->setAttribute(Qt::WA_TranslucentBackground);
    QPalette p = lblVersion_->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    lblVersion_->setPalette(p);
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer1"));
    timer_->setInterval(2000);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &SplashPage::Timer1_Timer);
}

void SplashPage::showSplash() {
    // 1. The version.
    lblVersion_->setText(QString::fromStdString(SplashVersionText()));
    picture_ = SplashPicture(size());
    // The 12 is the card's margin of 6 at top and bottom. A height of 327 gives a band of 75 that
    // starts at 246.
    const int bottomBand = static_cast<int>((height() - 12) * 0.24);
    lblVersion_->setGeometry(30, height() - 6 - bottomBand, width() - 60, bottomBand);
    lblVersion_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // 2. and 3. The layering form: colour key on, alpha off.
    if (QScreen* s = QApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
    // This shows the window, so the picture, the label and the position are settled before it.
    cmdTranslucent_Click();
    // 4. Timer1.
    timer_->start();
}

void SplashPage::cmdTranslucent_Click() {
    layered_ = TranslucentAttributes(txtTransparency.toStdString(), chkColor, chkAlpha);
    // Drops the cached image, so the next paint applies the new attributes.
    keyed_ = QImage();
    show();
    MakeWindowLayered(this, picture_, layered_);
}

void SplashPage::Timer1_Timer() {
    timer_->stop();
    App::instance().splashDone();
}

void SplashPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Source mode replaces pixels, alpha included; blending would leave whatever lies under the
    // transparent ones.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (keyed_.isNull() || keyed_.size() != picture_.size()) {
        // The key colour stays see-through also where the window system
        // composites the window instead of using its shape.
        QImage img = picture_.toImage().convertToFormat(QImage::Format_ARGB32);
        // qRgb puts red in the high byte, the reverse of the key's order. The comparison below
        // masks out alpha and looks at colour alone.
        const QRgb key = qRgb(layered_.colorKey & 0xFF, (layered_.colorKey >> 8) & 0xFF, (layered_.colorKey >> 16) & 0xFF);
        if (layered_.flags & kLayeredColorKey)
            for (int y = 0; y < img.height(); ++y) {
                // One QRgb per pixel holds only for a 32-bit format, hence the conversion above.
                QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x)
                    if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = 0;
            }
        // Later paints just copy this image until the attributes or the picture's size change.
        keyed_ = img;
    }
    p.drawImage(0, 0, keyed_);
}

}  // namespace camrescue
