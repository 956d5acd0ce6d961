#pragma once

// Shared by the Slotload window tests: the window with its members in reach, a fresh HOME, XDG data
// and configuration folders and working folder for every test function, and simulated chassis with
// modules on loopback TCP.

#include "onshow.h"
#include "slotload.h"
#include "stringlists.h"
#include "testfolders.h"
#include "ui_slotload.h"

#include "simchassis.h"
#include "simmodule.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class TestWindow : public Slotload {
public:
    using Slotload::applyStoredType;
    using Slotload::dialogParent;
    using Slotload::fileFilter;
    using Slotload::isFpgaType;
    using Slotload::progressOffset;
    using Slotload::readFileKind;
    using Slotload::readSettings;
    using Slotload::saveFileKind;
    using Slotload::Slotload;
    using Slotload::ui;
    using Slotload::unitsToRestart;
    using Slotload::usbLink;

    QTableWidget* table() const { return ui->tableWidget_modulesList; }
    QStringList row(int index) const
    {
        return {rowAddress(index), rowSlot(index), rowType(index), rowMode(index),
                rowVZ(index),      rowVL(index),   rowVC(index),   rowStatus(index)};
    }
};

// Slotload keeps its own settings in the group "Slotload", its connection choice in "Connection".
class SlotloadFolders : public TestFolders {
public:
    SlotloadFolders() : TestFolders("Slotload", "Connection") {}
    QString logFile() const { return work() + "/log.txt"; }
    QString log() const { return QString::fromLatin1(readAll(logFile())); }
};

// One simulated chassis with module slots on loopback TCP.
struct SimModuleChassis {
    explicit SimModuleChassis(const std::string& address, const std::string& cpu = "712")
        : unit(std::make_shared<vexosim::Unit>(cpu, "2.10")), chassis(unit),
          server(std::make_unique<vexosim::TcpServer>(unit, address))
    {}

    std::shared_ptr<vexosim::SimModule> insert(int slot, int code, bool core = false,
                                               const std::string& type = "2")
    {
        auto module = chassis.insert(slot, code);
        module->update([&](vexosim::SimModule::State& s) {
            s.hasCore = core;
            s.cpuType = type;
        });
        return module;
    }

    void stop() { server.reset(); }

    // The commands the unit received after the connection's own (error queue drained, verbose off).
    std::vector<std::string> commands() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : unit->log().lines())
            if (line != "syst:error?" && line != "syst:verb 0") lines.push_back(line);
        return lines;
    }

    std::shared_ptr<vexosim::Unit> unit;
    vexosim::ModuleChassis chassis;
    std::unique_ptr<vexosim::TcpServer> server;
};
