#pragma once

#include <program.h>

#include <QApplication>
#include <QByteArray>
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
