// The unit explorers against real listeners and the simulated chassis, answered through the modal
// script: what they probe, what they offer, what the choice writes, Abort and the failure boxes.
#include "connectwidget.h"
#include "serialspinbox.h"

#include "modalscript.h"
#include "testenvironment.h"

#include <portfactory.h>
#include <simchassis.h>

#include <QComboBox>

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// Drives ConnectWidget's TCP and serial explorers end to end, with loopback listeners or the
// simulated chassis standing in for units. Each test queues a ModalScript before calling
// searchTcpNetwork or searchSerialNetwork, so the progress window and the dialogs that follow are
// answered in order. It then checks the recorded windows, the address or list written back, and
// the search button's state. Every test turns settings use off before touching the widget, and the
// fixtures must be built before the search starts.
template <typename T> T* child(const ConnectWidget& widget, const char* name)
{
    return findNamed<T>(widget, name);
}

// Instrument ports (5025) listening on the given loopback addresses for the life of the object.
// The kernel completes the connections; nobody needs to accept them.
class Listeners {
public:
    explicit Listeners(const std::vector<const char*>& addresses)
    {
        for (const char* address : addresses) {
            // SOCK_CLOEXEC keeps these descriptors out of any child process the code under test
            // might start.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_port = htons(5025);
            ::inet_pton(AF_INET, address, &where.sin_addr);
            // Any failure to bind or listen ends the whole run through qFatal, for example when
            // another process already holds that address on 5025. The backlog of 512 leaves room
            // for every probe, since no connection is ever accepted.
            if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 512) != 0)
                qFatal("cannot listen on %s:5025", address);
            // The descriptors are kept so the destructor closes them. Copying is deleted so two
            // objects can never close the same descriptor.
            sockets.push_back(fd);
        }
    }
    ~Listeners()
    {
        for (int fd : sockets)
            ::close(fd);
    }
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

private:
    std::vector<int> sockets;
};

// A serial line of the simulated chassis with units at 0A and 12, reached as COM5 through the
// platform layer's COM override folder.
class ChassisLine {
public:
    ChassisLine()
    {
        // The override folder must be set before setComName names the line COM5. The destructor
        // unsets it so later tests do not see this folder.
        qputenv("OVELTO_COM_DIR", QByteArray::fromStdString(comDir.path()));
        // Units at 0x0A and 0x12 show up in the explorer as "A" and "12".
        line.add(first, 0x0A);
        line.add(second, 0x12);
        line.setComName(comDir.path(), 5);
    }
    ~ChassisLine() { qunsetenv("OVELTO_COM_DIR"); }
    ChassisLine(const ChassisLine&) = delete;
    ChassisLine& operator=(const ChassisLine&) = delete;

    // The addresses the explorer asked for, in order.
    QStringList handshakes()
    {
        QStringList result;
        // Only lines starting with '>' are requests sent by the explorer. Every other log line is
        // skipped.
        for (const std::string& text : line.log().lines()) {
            if (!text.empty() && text[0] == '>') result << QString::fromStdString(text);
        }
        return result;
    }

    // Members are destroyed in reverse order, so the units and the line go before their folder.
    vexosim::TempDir comDir;
    vexosim::SerialLine line;
    std::shared_ptr<vexosim::Unit> first = std::make_shared<vexosim::Unit>("712", "2.10");
    std::shared_ptr<vexosim::Unit> second = std::make_shared<vexosim::Unit>("718", "3.01");
};

} // namespace

class TestExplorers : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test slot, so every test starts under the Vexoload program.
    void init() { ovelto::setProgram(ovelto::Program::Vexoload); }

    void tcpSingleModeSetsFourthOctet();
    void tcpNetworkModeFillsList();
    void tcpAbortOffersUnitsFoundSoFar();
    void tcpAbortWithNoneFoundShowsNothing();
    void tcpNothingFoundWarns();
    void tcpCancelInResultLeavesWidget();

    void serialSingleModeSetsAddress();
    void serialNetworkModeFillsList();
    void serialAbortOffersUnitsFoundSoFar();
    void serialWithoutPortFails();
    void serialPortHeldElsewhereFails();
};

void TestExplorers::tcpSingleModeSetsFourthOctet()
{
    // With the widget on .99, the scan finds .17 and .200 and lists only their fourth octets in
    // ascending order, "17\n200". Choosing "200" replaces the 99, giving 127.7.7.200.
    Listeners listeners({"127.7.7.17", "127.7.7.200"});
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setIp(QStringLiteral("127.7.7.99"));

    ModalScript script;
    script.progress().foundUnit(QStringLiteral("200"));
    widget.searchTcpNetwork();
    MODAL_SCRIPT_DONE(script);

    QCOMPARE(script.windows().at(0).text, QStringLiteral("Searching connected units..."));
    QCOMPARE(script.windows().at(1).title, QStringLiteral("Units found :"));
    QCOMPARE(script.windows().at(1).text, QStringLiteral("17\n200"));
    QCOMPARE(widget.address(), QStringLiteral("127.7.7.200"));
    QVERIFY(child<QPushButton>(widget, "pushButton_searchTcp")->isEnabled());
}

void TestExplorers::tcpNetworkModeFillsList()
{
    // In network mode the result window is a checkbox list. Ticking 2 and 254 out of the three
    // found writes "2 ; 254" to the line edit and the two full addresses to addresses().
    Listeners listeners({"127.7.7.2", "127.7.7.17", "127.7.7.254"});
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setNetworkMode(true);
    widget.setIp(QStringLiteral("127.7.7.1"));

    ModalScript script;
    script.progress().foundUnits({QStringLiteral("2"), QStringLiteral("254")});
    widget.searchTcpNetwork();
    MODAL_SCRIPT_DONE(script);

    QCOMPARE(script.windows().at(1).className, QStringLiteral("FoundsUnitsCheckBox"));
    QCOMPARE(script.windows().at(1).text, QStringLiteral("2\n17\n254"));
    QCOMPARE(child<QLineEdit>(widget, "lineEdit_tcpNetwork")->text(), QStringLiteral("2 ; 254"));
    QCOMPARE(widget.addresses(), (QStringList{"127.7.7.2", "127.7.7.254"}));
}

void TestExplorers::tcpAbortOffersUnitsFoundSoFar()
{
    Listeners listeners({"127.7.7.5", "127.7.7.9", "127.7.7.100"});
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setIp(QStringLiteral("127.7.7.1"));

    ModalScript script;
    script.progress(50).foundUnit(QStringLiteral("9"));
    widget.searchTcpNetwork();
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(script.windows().at(1).text, QStringLiteral("5\n9"));
    QCOMPARE(widget.address(), QStringLiteral("127.7.7.9"));
    QVERIFY(child<QPushButton>(widget, "pushButton_searchTcp")->isEnabled());
}

void TestExplorers::tcpAbortWithNoneFoundShowsNothing()
{
    // An abort at 20 comes before the only listener at .100, so no result window follows and the
    // address stays .1.
    Listeners listeners({"127.7.7.100"});
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setIp(QStringLiteral("127.7.7.1"));

    ModalScript script;
    script.progress(20);
    widget.searchTcpNetwork();
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(script.windows().size(), 1);
    QCOMPARE(widget.address(), QStringLiteral("127.7.7.1"));
}

void TestExplorers::tcpNothingFoundWarns()
{
    // No listeners exist, so the scan ends with the warning box, which the script answers with Ok.
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setIp(QStringLiteral("127.7.7.1"));

    ModalScript script;
    script.progress().messageBox(QMessageBox::Ok);
    widget.searchTcpNetwork();
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(script.windows().at(1).title, QStringLiteral("TCP Port Explorer"));
    QCOMPARE(script.windows().at(1).text, QStringLiteral("No unit connected !"));
}

void TestExplorers::tcpCancelInResultLeavesWidget()
{
    // Cancelling the result window leaves the address at its starting value, 127.7.7.1.
    Listeners listeners({"127.7.7.30"});
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setIp(QStringLiteral("127.7.7.1"));

    ModalScript script;
    script.progress().foundUnitsCancel();
    widget.searchTcpNetwork();
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(widget.address(), QStringLiteral("127.7.7.1"));
}

void TestExplorers::serialSingleModeSetsAddress()
{
    ChassisLine chassis;
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setPort(QStringLiteral("COM5"));
    // The port must read back as COM5 before the search, or the scan would not reach the chassis
    // line.
    QCOMPARE(widget.port(), QStringLiteral("COM5"));

    ModalScript script;
    script.progress().foundUnit(QStringLiteral("A"));
    widget.searchSerialNetwork();
    MODAL_SCRIPT_DONE(script);

    QCOMPARE(script.windows().at(0).text, QStringLiteral("Searching connected units..."));
    QCOMPARE(script.windows().at(1).text, QStringLiteral("A\n12"));
    QCOMPARE(child<SerialSpinBox>(widget, "spinBox_serialAddress")->value(), 10);
    QCOMPARE(widget.address(), QStringLiteral("0A"));
    QVERIFY(child<QPushButton>(widget, "pushButton_searchSerial")->isEnabled());

    // Every address from 01 to FE, in order, at the speed of the (hidden) speed list.
    const QStringList asked = chassis.handshakes();
    // 254 is every address from 0x01 to 0xFE. Index 9 is 0x0A because index 0 is 0x01.
    QCOMPARE(asked.size(), 254);
    QCOMPARE(asked.first(), QStringLiteral("> 01"));
    QCOMPARE(asked.at(9), QStringLiteral("> 0A"));
    QCOMPARE(asked.last(), QStringLiteral("> FE"));
    QCOMPARE(chassis.line.speed(), 56000);
}

void TestExplorers::serialNetworkModeFillsList()
{
    ChassisLine chassis;
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setNetworkMode(true);
    widget.setPort(QStringLiteral("COM5"));
    // A holder of the shared port keeps its time-out across the scan, which probes at 50 ms.
    ovelto::setTimeOutAll(300);
    ovelto::Port_ptr held = ovelto::getPort("COM5");

    ModalScript script;
    // Both chassis units end up chosen, as the line edit and addresses() checks below confirm.
    script.progress().foundUnits({}, true);
    widget.searchSerialNetwork();
    // The time-out is read before the global value is reset to 1000, so it shows what the scan
    // left on the held port.
    const int timeOutAfter = held->getTimeOut();
    ovelto::setTimeOutAll(1000);
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(timeOutAfter, 300);

    QCOMPARE(child<QLineEdit>(widget, "lineEdit_serialNetwork")->text(), QStringLiteral("A ; 12"));
    QCOMPARE(widget.addresses(), (QStringList{"0A", "12"}));
}

void TestExplorers::serialAbortOffersUnitsFoundSoFar()
{
    ChassisLine chassis;
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setPort(QStringLiteral("COM5"));

    ModalScript script;
    // Progress follows the address being asked, so an abort at 0x14 leaves 0x13 as the last
    // handshake. That is after both units, which is why "A" and "12" are offered.
    script.progress(0x14).foundUnit(QStringLiteral("12"));
    widget.searchSerialNetwork();
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(script.windows().at(1).text, QStringLiteral("A\n12"));
    QCOMPARE(widget.address(), QStringLiteral("12"));
    QCOMPARE(chassis.handshakes().last(), QStringLiteral("> 13"));

    // Aborted before any unit: nothing more is shown.
    ModalScript early;
    // This second search reuses the same widget. Aborting at 5 comes before 0x0A, so only the
    // progress window appears.
    early.progress(5);
    widget.searchSerialNetwork();
    MODAL_SCRIPT_DONE(early);
    QCOMPARE(early.windows().size(), 1);
}

void TestExplorers::serialWithoutPortFails()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setCOM();
    // With the port list empty, the search reports "Invalid Port" and then "No unit connected !".
    // The empty first title belongs to the progress window.
    child<QComboBox>(widget, "comboBox_serialPort")->clear(); // no serial port on this machine

    ModalScript script;
    script.progress().messageBox().messageBox();
    widget.searchSerialNetwork();
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(script.titles(), (QStringList{"", "Serial Port Explorer", "Serial Port Explorer"}));
    QCOMPARE(script.windows().at(1).text, QStringLiteral("Invalid Port"));
    QCOMPARE(script.windows().at(1).className, QStringLiteral("QMessageBox"));
    QCOMPARE(script.windows().at(2).text, QStringLiteral("No unit connected !"));
    QVERIFY(child<QPushButton>(widget, "pushButton_searchSerial")->isEnabled());
}

void TestExplorers::serialPortHeldElsewhereFails()
{
    ChassisLine chassis;
    // Someone else holds the device (a lock on an open of its own): the scan stops at once with the
    // open failure's text.
    const int holder = ::open(chassis.line.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setPort(QStringLiteral("COM5"));

    ModalScript script;
    script.progress().messageBox().messageBox();
    widget.searchSerialNetwork();
    ::close(holder);
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(script.windows().at(1).title, QStringLiteral("Serial Port Explorer"));
    // The first box carries the open failure's own text, so only its presence is checked.
    QVERIFY(!script.windows().at(1).text.trimmed().isEmpty());
    QCOMPARE(script.windows().at(2).text, QStringLiteral("No unit connected !"));
    // The port never opened, so not a single address was asked.
    QVERIFY(chassis.handshakes().isEmpty());
}

// Runs the test class under the Vexoload program with the name "Vexoload".
OVELTO_QT_TEST_MAIN(TestExplorers, ovelto::Program::Vexoload, "Vexoload")
#include "test_explorers.moc"
