#pragma once

#include <program.h>

#include <QApplication>
#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QObject>

#include <cstdlib>

// The child of the given object name, for tests that reach a widget's inner parts; ends the test run
// when there is none, since every later step would read a null pointer.
template <typename T> T* findNamed(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no child %s", name);
    return found;
}

// A process reads OVELTO_WAIT_SCALE once, at its first wait (comm/waits.h). A Qt test function that
// needs another setting than the other tests of its program runs in a process of its own:
//   void realTimings() { RUN_AT_WAIT_SCALE(nullptr); ... }  // unset: the real timings
//   void shortened() { RUN_AT_WAIT_SCALE("100"); ... }
// In the test's process the macro runs the current function (and data row) again in a child process
// and passes or fails with it; in the child it sets the variable and the test goes on.
namespace ovelto::test {

inline const char* const waitScaleChild = "OVELTO_TEST_WAIT_SCALE_CHILD";

// True in the child (the test goes on there); false in the test's process once the child has run.
inline bool runsAtWaitScale(const char* scale, const char* file, int line)
{
    if (qEnvironmentVariableIsSet(waitScaleChild)) {
        // Set here, not only in the child's environment: a test's init may have set its usual scale.
        const QByteArray wanted = qgetenv(waitScaleChild);
        if (wanted == "unset")
            qunsetenv("OVELTO_WAIT_SCALE");
        else
            qputenv("OVELTO_WAIT_SCALE", wanted);
        return true;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(waitScaleChild), scale ? QString::fromLatin1(scale) : "unset");
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag()) function += QLatin1Char(':') + QString::fromLatin1(tag);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {function});
    const bool passed =
        child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (!passed) {
        const QByteArray report =
            "in a process of its own at OVELTO_WAIT_SCALE=" + QByteArray(scale ? scale : "(unset)") + ":\n" +
            child.readAll();
        QTest::qFail(report.constData(), file, line);
    }
    return false;
}

} // namespace ovelto::test

#define RUN_AT_WAIT_SCALE(scale)                                                                             \
    do {                                                                                                     \
        if (!ovelto::test::runsAtWaitScale((scale), __FILE__, __LINE__)) return;                             \
    } while (false)

// Runs a Qt test class as the given program, with the dialogs Qt's own (no native ones).
template <typename TestClass>
int runQtTest(int argc, char** argv, ovelto::Program program, const char* applicationName)
{
    ovelto::setProgram(program);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(applicationName));
    TestClass test;
    return QTest::qExec(&test, argc, argv);
}

// A Qt test's main with its own HOME and XDG folders, so that settings the code writes land in a
// temporary folder, under the given program's application name.
#define OVELTO_QT_TEST_MAIN(TestClass, programValue, applicationName)                                        \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        QTemporaryDir home;                                                                                  \
        if (!home.isValid()) return EXIT_FAILURE;                                                            \
        const QByteArray root = home.path().toLocal8Bit();                                                   \
        qputenv("HOME", root);                                                                               \
        qputenv("XDG_DATA_HOME", root + "/.local/share");                                                    \
        qputenv("XDG_CONFIG_HOME", root + "/.config");                                                       \
        qputenv("XDG_CACHE_HOME", root + "/.cache");                                                         \
        return runQtTest<TestClass>(argc, argv, programValue, applicationName);                              \
    }
