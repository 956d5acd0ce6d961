#pragma once

// Shared by the Vexoload window tests: the window with its members in reach, and a fresh HOME, XDG
// data and configuration folders and working folder for every test function.

#include "ui_vexoload.h"
#include "vexoload.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class TestWindow : public Vexoload {
public:
    using Vexoload::defaultPath;
    using Vexoload::dialogParent;
    using Vexoload::h86Path;
    using Vexoload::loadConfigAction;
    using Vexoload::programFileChosen;
    using Vexoload::progressOffset;
    using Vexoload::removeUnitAction;
    using Vexoload::saveConfigAction;
    using Vexoload::ui;
    using Vexoload::unitMenu;
    using Vexoload::unitsListed;
    using Vexoload::Vexoload;

    QTableWidget* table() const { return ui->tableWidget_vexolist; }
    QString cell(int row, int column) const
    {
        QTableWidgetItem* item = table()->item(row, column);
        return item ? item->text() : QString();
    }
};

// A temporary home for one test: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and the working folder (where
// the program's "conf.ini" lives) all point into it while it lives.
class TestFolders {
public:
    TestFolders()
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
    ~TestFolders() { QDir::setCurrent(previousWorkingFolder); }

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
        settings.beginGroup("Vexoload-Connection");
        settings.setValue("IP", firstAddress);
        settings.setValue("tcpNetwork", lastFields);
        settings.setValue("port", "TCP");
        settings.endGroup();
    }

    void seedConnection(const QString& key, const QVariant& value) const
    {
        QSettings settings(connectionSettings(), QSettings::IniFormat);
        settings.setValue("Vexoload-Connection/" + key, value);
    }

    void seedProgramSettings(const QString& key, const QVariant& value) const
    {
        QSettings settings(programSettings(), QSettings::IniFormat);
        settings.setValue("Vexoload/" + key, value);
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
    std::unique_ptr<QTemporaryDir> root;
    QString previousWorkingFolder;
};

#include "simchassis.h"
#include "simcpucard.h"

#include <chrono>
#include <string>
#include <vector>

// One simulated chassis with its CPU card on loopback TCP.
struct SimChassis {
    explicit SimChassis(const std::string& address, const std::string& cpu = "KX7120 rev C",
                        const std::string& version = "3.12")
        : unit(std::make_shared<vexosim::Unit>(cpu, version)), card(unit),
          server(std::make_unique<vexosim::TcpServer>(unit, address))
    {}

    // The unit stops listening for good.
    void stop() { server.reset(); }

    // The lines the unit received since the mark, as one list.
    std::vector<std::string> linesSince(std::size_t mark) const
    {
        std::vector<std::string> all = unit->log().lines();
        return std::vector<std::string>(all.begin() + std::min(mark, all.size()), all.end());
    }
    std::size_t mark() const { return unit->log().size(); }
    // A mark once the unit has received this many lines (the last command of a connect gets no
    // answer, so the unit may log it after the connect has returned).
    std::size_t markAfter(std::size_t count) const
    {
        unit->log().waitForCount(count, std::chrono::seconds(5));
        return unit->log().size();
    }

    // The settings dump as Vexoload writes it: every setting, then the end line, each with "\n".
    QByteArray dumpFile() const
    {
        QByteArray bytes;
        for (const std::string& line : card.settings())
            bytes += QByteArray::fromStdString(line) + '\n';
        return bytes + QByteArray::fromStdString(vexosim::CpuCard::endLine) + '\n';
    }

    std::shared_ptr<vexosim::Unit> unit;
    vexosim::CpuCard card;
    std::unique_ptr<vexosim::TcpServer> server;
};

inline QStringList toQStringList(const std::vector<std::string>& lines)
{
    QStringList list;
    for (const std::string& line : lines)
        list << QString::fromLatin1(line.c_str());
    return list;
}

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <functional>

// Runs a function when a top-level window of the given class is shown (before any scripted answer
// reaches it), for example to look at the main window's state while a progress dialog is up.
class OnShow : public QObject {
public:
    OnShow(const char* className, std::function<void(QWidget*)> action)
        : className(className), action(std::move(action))
    {
        qApp->installEventFilter(this);
    }
    ~OnShow() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && watched->inherits(className)) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow()) {
                ++count;
                action(widget);
            }
        }
        return false;
    }

private:
    const char* className;
    std::function<void(QWidget*)> action;
};
