#pragma once

// Shared by the Vexoload window tests: the window with its members in reach, and a fresh HOME, XDG
// data and configuration folders and working folder for every test function.

#include "onshow.h"
#include "stringlists.h"
#include "testfolders.h"
#include "ui_vexoload.h"
#include "vexoload.h"

#include <QByteArray>
#include <QString>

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

// Vexoload keeps its own settings in the group "Vexoload", its connection choice in
// "Vexoload-Connection".
class VexoloadFolders : public TestFolders {
public:
    VexoloadFolders() : TestFolders("Vexoload", "Vexoload-Connection") {}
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
    std::vector<std::string> linesSince(std::size_t mark) const { return unit->log().linesSince(mark); }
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
