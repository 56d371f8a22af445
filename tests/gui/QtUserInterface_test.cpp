// The desktop program's side of the user interface seam: real message boxes
// with the given title, icon and buttons, the answer of the pressed button,
// and the file dialog's filters.

#include "GuiTestSupport.h"

#include "camrescue/platform/qt/QtUserInterface.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/shell/qt/App.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace camrescue;
using namespace camrescue::test;

namespace {

// Holds plain copies of what the box showed, taken while it was open, so a test can still compare
// them after the blocking call has returned.
struct SeenBox {
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;  // the one Enter presses
};

// Presses `press` on the next message box that opens and records what it showed.
void pressOnNextBox(SeenBox& seen, QMessageBox::StandardButton press) {
    // A zero timer fires once an event loop runs, here the one the message box starts for itself.
    // So this has to be called before message() or ask(), which block until a button is pressed,
    // and `seen` must outlive the timer because it is captured by reference.
    QTimer::singleShot(0, [&seen, press] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        }
        // ASSERT leaves just this lambda, not the test body, which goes on with `seen` unchanged.
        ASSERT_NE(box, nullptr);
        seen = {box->text(), box->windowTitle(), box->icon(), box->standardButtons(),
                box->standardButton(box->defaultButton())};
        // Escape stands for the key here and names no button on the box, so button() would have
        // nothing to click. reject() closes the dialog without any button being pressed.
        if (press == QMessageBox::Escape) {
            box->reject();
            return;
        }
        box->button(press)->click();
    });
}

}  // namespace

TEST(QtUserInterface, BoxesShowTextTitleIconAndButtons) {
    QtUserInterface qui;
    SeenBox seen;
    pressOnNextBox(seen, QMessageBox::Ok);
    qui.message("First line\r\n\r\nSecond line", "A Title", Icon::Exclamation);
    // The text went in with "\r\n" line ends and the box holds a plain "\n" for each of them.
    EXPECT_EQ(seen.text.toStdString(), "First line\n\nSecond line");
    EXPECT_EQ(seen.title.toStdString(), "A Title");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);

    pressOnNextBox(seen, QMessageBox::No);
    EXPECT_EQ(qui.ask("Go on?", "Question", Buttons::YesNo, Icon::Question), Answer::No);
    EXPECT_EQ(seen.icon, QMessageBox::Question);
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);

    pressOnNextBox(seen, QMessageBox::Yes);
    EXPECT_EQ(qui.ask("Go on?", "", Buttons::YesNo, Icon::Critical), Answer::Yes);
    EXPECT_EQ(seen.title.toStdString(), "camrescue");  // the program's default title
    EXPECT_EQ(seen.icon, QMessageBox::Critical);

    pressOnNextBox(seen, QMessageBox::Retry);
    EXPECT_EQ(qui.ask("Again?", "T", Buttons::RetryCancel, Icon::None), Answer::Retry);
    EXPECT_EQ(seen.buttons, QMessageBox::Retry | QMessageBox::Cancel);

    // Escape on a Yes/No box is No.
    pressOnNextBox(seen, QMessageBox::Escape);
    // The box closes without a click, so the answer has to come from the set of buttons: No for
    // Yes/No, and Cancel for the OK/Cancel box below.
    EXPECT_EQ(qui.ask("Go on?", "T", Buttons::YesNo, Icon::Question), Answer::No);
    pressOnNextBox(seen, QMessageBox::Escape);
    EXPECT_EQ(qui.ask("Go on?", "T", Buttons::OkCancel, Icon::Question), Answer::Cancel);
}

TEST(QtUserInterface, TheDefaultButtonIsTheOneAskedFor) {
    QtUserInterface qui;
    SeenBox seen;
    pressOnNextBox(seen, QMessageBox::No);
    EXPECT_EQ(qui.ask("Delete them?", "T", Buttons::YesNo, Icon::Question, Answer::No), Answer::No);
    EXPECT_EQ(seen.defaultButton, QMessageBox::No);
    pressOnNextBox(seen, QMessageBox::No);
    qui.ask("Go on?", "T", Buttons::YesNo, Icon::Question);
    EXPECT_EQ(seen.defaultButton, QMessageBox::Yes);  // none asked for: the first button
}

TEST(QtUserInterface, TheButtonsFollowTheLanguage) {
    struct Case {
        const char* language;
        std::vector<std::string> buttons;   // Yes, No, Cancel
    } cases[] = {{"German", {"&Ja", "&Nein", "&Abbrechen"}}, {"English", {"&Yes", "&No", "&Cancel"}}};
    // English comes last, so the loop ends with the English texts loaded again.
    for (const Case& c : cases) {
        ASSERT_EQ(LoadDesktopTexts(c.language), LoadResult::Loaded) << c.language;
        QtUserInterface qui;
        std::vector<std::string> shown;
        QMessageBox::StandardButton def = QMessageBox::NoButton;
        // The button texts must be read while the box is open, which pressOnNextBox does not do,
        // so this test sets its own timer. The captured locals stay alive because ask() blocks
        // within the same loop turn.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // Asks for the buttons by role in the order of Case::buttons, so the order in which
            // the desktop style lays them out does not matter.
            for (auto b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
                shown.push_back(box->button(b)->text().toStdString());
            def = box->standardButton(box->defaultButton());
            box->button(QMessageBox::Cancel)->click();
        });
        // The default asked for (No) differs from the button pressed (Cancel), so neither check
        // can pass by picking up the other value.
        EXPECT_EQ(qui.ask("?", "T", Buttons::YesNoCancel, Icon::Question, Answer::No), Answer::Cancel);
        EXPECT_EQ(shown, c.buttons) << c.language;
        EXPECT_EQ(def, QMessageBox::No);
    }
}

TEST(QtUserInterface, FileDialogFilters) {
    // Names and patterns alternate between the bars. A name that already ends in its pattern is
    // kept as it is, while "All files" gets " (*)" added; the pairs are joined with ";;" as Qt
    // expects.
    EXPECT_EQ(dialogFilter("Image files (*.img)|*.img|All files|*").toStdString(), "Image files (*.img);;All files (*)");
    // Several patterns of one entry are separated by ";" on the way in and by a space on the way
    // out.
    EXPECT_EQ(dialogFilter("Disk images|*.img;*.dd").toStdString(), "Disk images (*.img *.dd)");
    EXPECT_EQ(dialogFilter("").toStdString(), "");
}

// Adds nothing to GuiTest; it gives the test below a suite name of its own.
class FatalLanguageTest : public GuiTest {};

TEST_F(FatalLanguageTest, WithoutAnyLanguageFileTheProgramEndsWithTheFatalMessage) {
    TempDir empty;
    frmPasser().reset();
    App& app = App::instance();
    // The new temporary folder holds no language file, so showMainMenu() finds no texts to load,
    // shows the one fatal box and returns false.
    app.programFolder = empty.path().string();
    EXPECT_FALSE(app.showMainMenu());
    EXPECT_TRUE(app.ended());
    ASSERT_EQ(scripted.boxes.size(), 1u) << boxList();
    EXPECT_EQ(scripted.boxes[0].text, FatalLanguageMessage());
    EXPECT_EQ(scripted.boxes[0].title, kFatalLanguageTitle);
}
