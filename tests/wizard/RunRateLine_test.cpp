// The line under the recovery page's progress bar, in the person's language:
// what is done of the pass, its speed and the time left, measured anew for
// each pass.

#include "support/TestSupport.h"

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/wizard/RunRateLine.h"

using namespace camrescue;

namespace {

struct Case {
    const char* language;
    const char* start;     // 0 of 500 units of 512 bytes, no speed yet
    const char* halfWay;   // 250 of them after 2 s
};

}  // namespace

TEST(RunRateLine, SaysWhatIsDoneItsSpeedAndTheTimeLeftForEachPass) {
    for (const Case& c : {Case{"English", "0 KB of 250 KB", "125 KB of 250 KB, 63 KB/s, 2 s left"},
                          Case{"German", "0 KB von 250 KB", "125 KB von 250 KB, 63 KB/s, noch 2 s"}}) {
        SCOPED_TRACE(c.language);
        // The shipped language files.
        frmPasser().reset();
        frmPasser().setAppPath((test::sourceDir() / "data").string());
        ASSERT_EQ(LoadDesktopTexts(c.language), LoadResult::Loaded);
        frmPasser().reset();
        const auto t0 = ProgressRate::Clock::now();
        RunRateLine line;
        RecoveryView view;
        // Files as units: no bytes to speak of.
        view.setProgressUnits(3, 10, 0);
        EXPECT_EQ(line.text(view, t0), "");
        view.setProgressUnits(0, 500, 512);
        EXPECT_EQ(line.text(view, t0), c.start) << "no speed before a second has passed";
        view.setProgressUnits(250, 500, 512);
        EXPECT_EQ(line.text(view, t0 + std::chrono::seconds(2)), c.halfWay);
        // The next pass (another total) is measured from its own start.
        view.setProgressUnits(0, 1000, 1);
        EXPECT_EQ(line.text(view, t0 + std::chrono::seconds(3)).find("/s"), std::string::npos);
    }
    // The other tests of this program see the texts the program starts with.
    frmPasser().setAppPath((test::sourceDir() / "data").string());
    LoadDesktopTexts("English");
    frmPasser().reset();
}
