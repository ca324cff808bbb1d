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

// On X11, Qt's D-Bus thread keeps a read buffer of the system's D-Bus library
// that is never freed at exit; clang's LeakSanitizer reports it. The leak is
// the library's, not ours. The sanitizers' runtime asks for this list itself,
// so it holds in every run, also in copies run as another user.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Windows are tested offscreen unless told otherwise (test listing at
    // build time runs without the test command's environment).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
