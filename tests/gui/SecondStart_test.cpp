// A second start of the program: it hands its request to the running one,
// which comes to the front (opening a disk image it was given), and ends
// without a box; the box comes only when the running one cannot be reached.

#include "GuiTestSupport.h"

#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/InstanceChannel.h"
#include "camrescue/shell/qt/MainMenuPage.h"
#include "camrescue/wizard/qt/RecoveryPage.h"

#include <QSignalSpy>

#include <future>

#include <unistd.h>

using namespace camrescue;
using namespace camrescue::test;

namespace {

class SecondStartTest : public GuiTest {
protected:
    QString socketPath() const { return QString::fromStdString((dir_ / "camrescue.socket").string()); }
    TempDir dir_;
};

}  // namespace

TEST_F(SecondStartTest, TheRunningProgramTakesTheRequestAndAnswers) {
    InstanceChannel running;
    ASSERT_TRUE(running.listen(socketPath()));
    QSignalSpy asked(&running, &InstanceChannel::raiseRequested);
    // The second start blocks on its answer: it runs beside this event loop.
    const QString name = socketPath();
    auto second = std::async(std::launch::async, [name] { return InstanceChannel::handOver(name, "/tmp/card one.img"); });
    ASSERT_TRUE(asked.wait(10000));
    EXPECT_EQ(asked.at(0).at(0).toString(), QStringLiteral("/tmp/card one.img"));
    EXPECT_TRUE(second.get());
}

TEST_F(SecondStartTest, NoProgramListeningMeansNoHandOver) {
    EXPECT_FALSE(InstanceChannel::handOver(socketPath(), QString()));
    // A socket file left by a program that died is taken over by the next.
    {
        InstanceChannel died;
        ASSERT_TRUE(died.listen(socketPath()));
    }
    InstanceChannel next;
    EXPECT_TRUE(next.listen(socketPath()));
    // A socket of another user's under that name (in a shared folder) is never talked to.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(socketPath().toLocal8Bit().constData(), 65534, 65534), 0);
        EXPECT_FALSE(InstanceChannel::handOver(socketPath(), QStringLiteral("/tmp/card.img")));
    }
}

TEST_F(SecondStartTest, AHandedOverStartEndsQuietlyAndAnUnreachableOneShowsTheBox) {
    struct Case {
        bool takenOver;
        int exitCode;
        std::size_t boxes;
    } cases[] = {{true, 0, 0u}, {false, 1, 1u}};
    for (const Case& c : cases) {
        App::instance().reset();
        scripted.boxes.clear();
        App::instance().anotherInstance = [] { return true; };
        App::instance().handOverToRunning = [&c](const std::string&) { return c.takenOver; };
        App::instance().start();
        if (!c.takenOver) App::instance().splashDone();
        EXPECT_TRUE(App::instance().ended()) << c.takenOver;
        EXPECT_EQ(App::instance().exitCode(), c.exitCode) << c.takenOver;
        EXPECT_EQ(scripted.boxes.size(), c.boxes) << c.takenOver;
    }
}

TEST_F(SecondStartTest, AnImageHandedOverOpensOnTheRecoveryPageWhenOnlyTheMenuIsOpen) {
    ASSERT_TRUE(App::instance().showMainMenu());
    const std::filesystem::path card = fixturesDir() / "fat16_s4_camera.img";
    if (!std::filesystem::exists(card)) GTEST_SKIP() << "fixture images not generated";
    App::instance().raiseForSecondStart(card.string());
    ASSERT_NE(App::instance().recoveryWizard(), nullptr);
    EXPECT_TRUE(App::instance().recoveryWizard()->isVisible());
    EXPECT_FALSE(App::instance().mainMenu()->isVisible());
}
