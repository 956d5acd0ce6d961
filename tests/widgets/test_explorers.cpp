// The unit explorers against real listeners and the simulated chassis, answered through the modal
// script: what they probe, what they offer, what the choice writes, Abort and the failure boxes.
#include "connectwidget.h"
#include "serialspinbox.h"

#include "modalscript.h"
#include "testenvironment.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace
{

template <typename T> T* child(const ConnectWidget& widget, const char* name)
{
    T* found = widget.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no child %s", name);
    return found;
}

// Instrument ports (5025) listening on the given loopback addresses for the life of the object.
// The kernel completes the connections; nobody needs to accept them.
class Listeners
{
public:
    explicit Listeners(const std::vector<const char*>& addresses)
    {
        for (const char* address : addresses) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_port = htons(5025);
            ::inet_pton(AF_INET, address, &where.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 512) != 0)
                qFatal("cannot listen on %s:5025", address);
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

} // namespace

class TestExplorers : public QObject
{
    Q_OBJECT

private slots:
    void init() { ovelto::setProgram(ovelto::Program::Vexoload); }

    void tcpSingleModeSetsFourthOctet();
    void tcpNetworkModeFillsList();
    void tcpAbortOffersUnitsFoundSoFar();
    void tcpAbortWithNoneFoundShowsNothing();
    void tcpNothingFoundWarns();
    void tcpCancelInResultLeavesWidget();
};

void TestExplorers::tcpSingleModeSetsFourthOctet()
{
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

OVELTO_QT_TEST_MAIN(TestExplorers, ovelto::Program::Vexoload, "Vexoload")
#include "test_explorers.moc"
