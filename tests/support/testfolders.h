#pragma once

// A temporary home for one test function of a program window: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME
// and the working folder (where the program's own "conf.ini" lives) all point into it while it
// lives. The groups name where the program keeps its own settings and where its connection chooser
// keeps the connection choice.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

class TestFolders {
public:
    TestFolders(QString programGroup, QString connectionGroup)
        : programGroup(std::move(programGroup)), connectionGroup(std::move(connectionGroup))
    {
        root = std::make_unique<QTemporaryDir>();
        const QByteArray path = root->path().toLocal8Bit();
        previousWorkingFolder = QDir::currentPath();
        qputenv("HOME", path);
        qputenv("XDG_DATA_HOME", path + "/.local/share");
        qputenv("XDG_CONFIG_HOME", path + "/.config");
        QDir().mkpath(root->path() + "/work");
        QDir::setCurrent(root->path() + "/work");
    }
    virtual ~TestFolders() { QDir::setCurrent(previousWorkingFolder); }
    TestFolders(const TestFolders&) = delete;
    TestFolders& operator=(const TestFolders&) = delete;

    QString home() const { return root->path(); }
    QString work() const { return root->path() + "/work"; }
    QString programSettings() const { return work() + "/conf.ini"; }
    QString connectionSettings() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/conf.ini";
    }

    // Points the connection chooser at TCP units whose addresses share the first three fields.
    void seedTcpUnits(const QString& firstAddress, const QString& lastFields) const
    {
        QSettings settings(connectionSettings(), QSettings::IniFormat);
        settings.beginGroup(connectionGroup);
        settings.setValue("IP", firstAddress);
        settings.setValue("tcpNetwork", lastFields);
        settings.setValue("port", "TCP");
        settings.endGroup();
    }

    void seedConnection(const QString& key, const QVariant& value) const
    {
        QSettings settings(connectionSettings(), QSettings::IniFormat);
        settings.setValue(connectionGroup + "/" + key, value);
    }

    void seedProgramSettings(const QString& key, const QVariant& value) const
    {
        QSettings settings(programSettings(), QSettings::IniFormat);
        settings.setValue(programGroup + "/" + key, value);
    }

    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool writeAll(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

private:
    const QString programGroup;
    const QString connectionGroup;
    std::unique_ptr<QTemporaryDir> root;
    QString previousWorkingFolder;
};
