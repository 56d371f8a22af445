// The page tests need the application object; they run on the offscreen
// platform unless another one is asked for.

#include "camrescue/shell/qt/PageWindow.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

namespace {
// The offscreen platform cannot raise windows or cut their shape; it says so
// every time.
QtMessageHandler g_standard = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (g_standard) g_standard(type, context, message);
}
}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_standard = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    camrescue::applyProgramLook();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
