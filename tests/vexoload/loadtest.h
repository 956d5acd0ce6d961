#pragma once

// Shared by the load and update-run tests: a simulated chassis whose CPU card takes software, the
// program files, and recorders of what the window reports.

#include "vexoloadtest.h"

#include "heximage.h"
#include "simcpuloader.h"

#include <QByteArray>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// One simulated chassis on loopback TCP whose CPU card takes new software.
struct LoadChassis {
    explicit LoadChassis(const std::string& address, const std::string& cpu,
                         const std::string& version = "1.0")
        : unit(std::make_shared<vexosim::Unit>(cpu, version)), card(unit), loader(unit, card),
          server(std::make_unique<vexosim::TcpServer>(unit, address))
    {
        using namespace std::chrono_literals;
        card.setRestartTime(300ms);
        loader.setRestartTime(300ms);
        loader.setNewVersion("9.9");
    }

    std::vector<std::string> linesSince(std::size_t mark) const { return unit->log().linesSince(mark); }
    std::size_t markAfter(std::size_t count) const
    {
        unit->log().waitForCount(count, std::chrono::seconds(5));
        return unit->log().size();
    }
    bool received(const std::string& line) const
    {
        std::vector<std::string> all = unit->log().lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    QByteArray flashed() const { return QByteArray::fromStdString(loader.flashed()); }

    std::shared_ptr<vexosim::Unit> unit;
    vexosim::CpuCard card;
    vexosim::CpuLoader loader;
    std::unique_ptr<vexosim::TcpServer> server;
};

// Program images and their Intel-HEX form, written independently of the loader's own converter.
namespace programs {

inline QByteArray image(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

inline QByteArray record(unsigned type, unsigned address, const QByteArray& data)
{
    return QByteArray::fromStdString(
        vexosim::intelHexRecord(uint8_t(type), uint16_t(address), data.toStdString()));
}

// The Intel-HEX lines of an image at address 0 (16 bytes a record, linear address records at 64 KiB
// boundaries) and the end record.
inline QList<QByteArray> hexLines(const QByteArray& image)
{
    QList<QByteArray> lines;
    for (const std::string& line : vexosim::intelHexLines(image.toStdString()))
        lines << QByteArray::fromStdString(line);
    return lines;
}

inline QByteArray hexFile(const QList<QByteArray>& lines, const QByteArray& lineEnd = "\n")
{
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + lineEnd;
    return text;
}

inline std::vector<std::string> toStd(const QList<QByteArray>& lines)
{
    std::vector<std::string> list;
    for (const QByteArray& line : lines)
        list.push_back(line.toStdString());
    return list;
}

} // namespace programs

// Everything the window reports while it lives: status texts, soft progress and overall progress.
class Reports : public QObject {
public:
    explicit Reports(Vexoload& window)
    {
        connect(&window, &Vexoload::statusChanged, this, [this](const QString& text) { statuses << text; });
        connect(&window, &Vexoload::currentSoftProgress, this, [this](int value) { softProgress << value; });
        connect(&window, &Vexoload::currentProgress, this, [this](int value) { progress << value; });
        connect(&window, &Vexoload::maxProgress, this, [this](int value) { maxProgress << value; });
        connect(&window, &Vexoload::maxSoftProgress, this, [this](int value) { maxSoftProgress << value; });
        connect(&window, &Vexoload::aborted, this, [this] { ++aborts; });
    }
    QString last() const { return statuses.isEmpty() ? QString() : statuses.last(); }

    QStringList statuses;
    QList<int> softProgress;
    QList<int> progress;
    QList<int> maxProgress;
    QList<int> maxSoftProgress;
    int aborts = 0;
};

// The unit leaves this command unanswered from now on.
inline void silence(vexosim::Unit& unit, const std::string& pattern)
{
    unit.on(pattern, [](vexosim::Unit&, const vexosim::Request&) -> vexosim::Answer { return std::nullopt; });
}
