// Test programs own the application object, so that the waits and the
// receive threads' hand-over have an event loop on the main thread.
#include <gtest/gtest.h>

#ifdef QUARNEL_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef QUARNEL_TEST_WIDGETS
    // Window tests run offscreen, also when the build lists them without a
    // display (test discovery runs the program).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
