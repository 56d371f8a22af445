#pragma once
// Set-up shared by the page tests: a private settings store with the settings
// key and the catalogue server registered, the build's program folder, the
// English texts, a scripted user interface, a recorder for what the pages hand
// to the system (addresses, files, folders), and no other instance running.

#include "camrescue/platform/UserInterface.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace camrescue::test {

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Points the drive map at the given entries and clears the drive table.
    void useDrives(const std::string& spec);
    // Sets the destination base folder (DestDir); returns it with its "/".
    std::string setDestDir(const std::filesystem::path& folder);

    // The demo card (scripts/make-demo-card.sh: photos drawn with PIL, deleted
    // files, a quick format) as tmp/card.img, made once; empty when it cannot
    // be made here.
    std::filesystem::path demoCard();

    bool hasBox(const std::string& text, const std::string& title) const;
    std::string boxList() const;  // every box, for failure messages

    template <class T>
    static T* child(QWidget* page, const char* name) {
        return page->findChild<T*>(QString::fromLatin1(name));
    }

    // Texts and titles of widgets that do not fit their space on a page (a
    // label whose text needs more room than it has, a button narrower than
    // its text).
    static std::vector<std::string> clippedTexts(QWidget* page);

    TempDir tmp;
    ScriptedUserInterface scripted;
    std::vector<std::string> opened;  // what went to the system's handler
    bool openSucceeds = true;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    std::unique_ptr<ScopedEnv> drivesEnv;
};

// A button's text as read, without its mnemonic mark.
std::string plainText(const QAbstractButton* button);

// Writes a real JPEG picture (a coloured gradient with a number).
void writeJpeg(const std::filesystem::path& path, int width, int height, int seed);

// The screenshot folder ($CAMRESCUE_SCREENSHOTS), or empty.
std::string screenshotFolder();
// Renders a window (with its frame-less content) into folder/name.png.
bool saveScreenshot(QWidget* window, const std::string& name);

// Runs the event loop for a moment (queued results of worker threads).
void processEventsFor(int milliseconds);

}  // namespace camrescue::test
