#pragma once

// Shared pieces of the SCPI unit tests: a unit on loopback TCP, two units on a pseudo-terminal
// multi-drop line reached as a COM port, access to an interface's port, and a capture of the
// debug output.

#include "portfactory.h"
#include "scpiperiph.h"
#include "simchassis.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scpitest {

using namespace std::chrono_literals;
constexpr vexosim::Ms settle{5000};

// An interface with its port handle in reach.
template <class Base> class Exposed : public Base {
public:
    using Base::Base;
    const ovelto::Port_ptr& heldPort() const { return this->port; }
};

// One unit listening on 127.0.3.<host>:5025.
struct TcpUnit {
    explicit TcpUnit(const std::string& address, const std::string& cpu = "712")
        : ip(address), unit(std::make_shared<vexosim::Unit>(cpu, "2.10")),
          server(std::make_unique<vexosim::TcpServer>(unit, address))
    {}
    vexosim::LineLog& log() { return unit->log(); }
    void stop() { server.reset(); }

    std::string ip;
    std::shared_ptr<vexosim::Unit> unit;
    std::unique_ptr<vexosim::TcpServer> server;
};

// A serial line carrying two units, 01 (CPU "712") and 02 (CPU "718"), reached as "COM7".
struct SerialBus {
    SerialBus()
    {
        setenv("OVELTO_COM_DIR", dir.path().c_str(), 1);
        line.add(first, 0x01);
        line.add(second, 0x02);
        line.setComName(dir.path(), 7);
    }
    vexosim::LineLog& log() { return line.log(); }

    static constexpr const char* port = "COM7";
    vexosim::TempDir dir;
    std::shared_ptr<vexosim::Unit> first = std::make_shared<vexosim::Unit>("712", "1.00");
    std::shared_ptr<vexosim::Unit> second = std::make_shared<vexosim::Unit>("718", "2.00");
    vexosim::SerialLine line;
};

// Collects what goes to Qt's debug output while it lives.
class DebugCapture {
public:
    DebugCapture()
    {
        std::lock_guard<std::mutex> guard(mutex());
        store().clear();
        previous = qInstallMessageHandler(&collect);
    }
    ~DebugCapture() { qInstallMessageHandler(previous); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> guard(mutex());
        return store();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& store()
    {
        static std::vector<std::string> s;
        return s;
    }
    static void collect(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        std::lock_guard<std::mutex> guard(mutex());
        store().push_back(text.toStdString());
    }

    QtMessageHandler previous = nullptr;
};

// Whether another thread could take the mutex now.
inline bool freeForOthers(std::recursive_mutex& mutex)
{
    bool free = false;
    std::thread([&] {
        if (mutex.try_lock()) {
            free = true;
            mutex.unlock();
        }
    }).join();
    return free;
}

} // namespace scpitest
