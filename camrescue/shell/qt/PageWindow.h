#pragma once
// What every page window shares: a default size given in twips (the window
// grows, and maximises, from there), the picture bar on the left (with the
// program's name and the link to the maker's web site) and the one at the top
// (with the page title and subtitle), the rounded frame that holds the page's
// controls, the buttons along the bottom, and the desktop's window
// conventions: the title bar's close button, Alt+F4 and Ctrl+Q ask whether
// to close the program, Escape presses the page's way back, and every button
// and option has an Alt mnemonic.

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace camrescue {

// Twips to pixels: 15 twips to a pixel, scaled with the default font so the
// page's texts fit whatever font the desktop uses.
int twips(int value);
double pageScale();

// The page windows' flags: title, system menu, minimise, maximise and close
// buttons. A close that does not come from the page itself is a request to
// close the program (PageWindow::requestClose).
void SetPageWindowFlags(QWidget* window);

// Gives every button, option and tick box below root without one an Alt
// mnemonic: the first letter of its text (a word's first letter preferred)
// that no other one there uses.
void AssignMnemonics(QWidget* root);

// While set, pages accept every close without their unload steps (the
// program is ending).
void setProgramEnding(bool ending);

// The program folder as the pages use it: txtAppPath of frmPasser once the
// main menu has stored it, else the folder the program runs from.
std::string appFolder();
// A picture of the Images folder ("camrescue.png"); null when missing.
QPixmap programPicture(const char* name);

// The program's look: Fusion style with a light palette.
void applyProgramLook();

// A link-like label: underlined, pointing-hand cursor, emits clicked().
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class SideBar : public QWidget {
    Q_OBJECT
public:
    explicit SideBar(QWidget* parent = nullptr);
    LinkLabel* link() const { return link_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    LinkLabel* link_;
};

class PageWindow : public QWidget {
    Q_OBJECT
public:
    // widthTwips x heightTwips is the window's fixed size.
    PageWindow(const char* formName, int widthTwips, int heightTwips, QWidget* parent = nullptr);

    // Closes the page through one of its own buttons (runs unload()).
    void closePage();
    bool isClosing() const { return closing_; }

    QLabel* lblInfo() const { return lblInfo_; }
    QLabel* Label2() const { return label2_; }
    QGroupBox* frame() const { return frame_; }
    LinkLabel* webLink() const { return sideBar_->link(); }

    // Lays every control out with the page's fonts; the size the page was
    // drawn for becomes its default and smallest size.
    void finishLayout();
    // After controls appeared or changed: the window grows where they need
    // more room than it has.
    void growToFit();
    // A close from the title bar, Alt+F4 or Ctrl+Q: the main menu's close
    // question; Yes ends the program.
    virtual void requestClose();
    // The main menu's close question (never two at once); true = close.
    bool askCloseProgram();
    // The button Escape presses (the page's Back, Close or Cancel).
    void setEscapeButton(QPushButton* button) { escapeButton_ = button; }
    // Centres the window on the screen.
    void centre();

protected:
    // The page's unload steps (the main menu comes back, the catalogue is released...).
    virtual void unload() {}
    void closeEvent(QCloseEvent* event) override;
    // Escape presses the page's way back; Ctrl+Q asks to close the program.
    void keyPressEvent(QKeyEvent* event) override;

    QVBoxLayout* frameLayout() const { return frameLayout_; }
    QHBoxLayout* buttonRow() const { return buttonRow_; }
    // A bottom button (added to the right end of the row unless leftSide).
    QPushButton* addButton(const char* name, bool leftSide = false);

private:
    bool closing_ = false;
    QPushButton* escapeButton_ = nullptr;
    SideBar* sideBar_;
    QLabel* lblInfo_;
    QLabel* label2_;
    QGroupBox* frame_;
    QVBoxLayout* frameLayout_;
    QHBoxLayout* buttonRow_;
    QHBoxLayout* leftButtons_;
    QHBoxLayout* rightButtons_;
    int widthTwips_, heightTwips_;
};

// Fonts of the pages, relative to the program's default font.
QFont titleFont();      // lblInfo: large, bold
QFont subtitleFont();   // Label2
QFont promptFont();     // frame prompts: bold
QFont optionFont();     // the option buttons: bold

}  // namespace camrescue
