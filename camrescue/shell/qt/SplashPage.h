#pragma once
// The splash page frmStartup: the splash picture with the program's version,
// borderless, centred, not in the taskbar; its pure blue pixels are
// see-through. After 2000 ms it makes way for the main menu.

#include "camrescue/shell/MainMenu.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace camrescue {

// Makes a window layered: with the colour key flag every pixel of the key
// colour in picture becomes see-through; with the alpha flag the whole window
// takes the alpha. A failure shows its description, " Source : " and its
// source. Returns false then.
bool MakeWindowLayered(QWidget* window, const QPixmap& picture, const LayeredAttributes& attributes);

// The splash picture (drawn; the area outside the rounded card is pure blue).
QPixmap SplashPicture(const QSize& size);

class SplashPage : public QWidget {
    Q_OBJECT
public:
    explicit SplashPage(QWidget* parent = nullptr);
    // Load: the version text, the layering form's settings, show, start Timer1.
    void showSplash();

    QLabel* lblVersion() const { return lblVersion_; }
    QTimer* timer() const { return timer_; }
    const LayeredAttributes& layered() const { return layered_; }

    // The layering form's controls.
    QString txtTransparency = QStringLiteral("255");
    bool chkColor = true;
    bool chkAlpha = false;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void cmdTranslucent_Click();
    void Timer1_Timer();

    QPixmap picture_;
    QImage keyed_;
    QLabel* lblVersion_;
    QTimer* timer_;
    LayeredAttributes layered_;
};

}  // namespace camrescue
