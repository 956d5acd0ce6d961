// ConnectWidget: what it yields per page, the address-list grammar, setting the choice, the
// settings file, the modes and the serial port list.
#include "connectwidget.h"
#include "serialspinbox.h"

#include "modalscript.h"
#include "testenvironment.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// Finds a descendant of the widget by object name through findNamed, so the tests can reach the
// widget's inner editors, boxes and actions.
template <typename T> T* child(const ConnectWidget& widget, const char* name)
{
    return findNamed<T>(widget, name);
}

// This is the settings file the widget reads and writes; init deletes it before each test, and
// several tests seed it directly through QSettings.
QString settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/conf.ini");
}

// A pseudo-terminal whose slave side stands in for a serial device.
class PseudoTerminal {
public:
    // Opens the master side and grants and unlocks it, so the slave path from ptsname can be
    // opened like a serial device; if any step fails, qFatal ends the whole run.
    PseudoTerminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) qFatal("no pseudo-terminal");
        slavePath = QString::fromLocal8Bit(ptsname(master));
    }
    // The master stays open for the object's lifetime so the slave device keeps existing; copying
    // is deleted so the descriptor is closed exactly once.
    ~PseudoTerminal() { ::close(master); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    QString slavePath;

private:
    int master = -1;
};

// The COM override folder of the platform layer, with COM<n> symlinks to pseudo-terminals.
class ComFolder {
public:
    // Points OVELTO_COM_DIR at the temporary folder for this object's lifetime and clears it on
    // destruction; the variable is process-wide, so only one ComFolder should live at a time.
    ComFolder() { qputenv("OVELTO_COM_DIR", dir.path().toLocal8Bit()); }
    ~ComFolder() { qunsetenv("OVELTO_COM_DIR"); }

    // Keeps the new pseudo-terminal alive in terminals and links COM<number> in the folder to its
    // slave path.
    void add(int number)
    {
        terminals.push_back(std::make_unique<PseudoTerminal>());
        QVERIFY(QFile::link(terminals.back()->slavePath, path(number)));
    }
    // Links COM<number> to a path that does not exist, which gives a port the widget has to leave
    // out.
    void addDangling(int number) { QVERIFY(QFile::link(dir.path() + "/missing-device", path(number))); }

    // The list the widget should show: the machine's own serial ports, except those the folder names,
    // and the folder's ports whose device exists.
    QStringList expected(const QStringList& present, const QStringList& named) const
    {
        // Reads the machine's own ports by pointing the variable at an empty folder for one call,
        // then points it back at this folder.
        QTemporaryDir empty;
        qputenv("OVELTO_COM_DIR", empty.path().toLocal8Bit());
        QStringList ports = ConnectWidget::availableComPorts();
        qputenv("OVELTO_COM_DIR", dir.path().toLocal8Bit());
        // Machine ports that share a name with any folder entry are dropped, dangling entries
        // included, and then the live folder ports are added. The sort is by text, so COM10 lands
        // between COM1 and COM2.
        for (const QString& name : named)
            ports.removeAll(name);
        ports += present;
        ports.sort();
        return ports;
    }
    void remove(int number) { QVERIFY(QFile::remove(path(number))); }

private:
    QString path(int number) const { return dir.path() + QStringLiteral("/COM%1").arg(number); }

    // Members are destroyed in reverse order, so the pseudo-terminals close before the folder and
    // its links are removed.
    QTemporaryDir dir;
    std::vector<std::unique_ptr<PseudoTerminal>> terminals;
};

} // namespace

class TestConnectWidget : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test: deleting the settings file gives each test first-run defaults, and
    // resetting the program undoes speedListPerProgram, which switches it.
    void init()
    {
        QFile::remove(settingsPath());
        ovelto::setProgram(ovelto::Program::Vexoload);
    }

    void addressListGrammar_data();
    void addressListGrammar();
    void serialAddressList_data();
    void serialAddressList();

    void defaultsPerPage();
    void gpibPortName_data();
    void gpibPortName();
    void serialAddressDisabledByOpenPort();
    void networkModeAddresses();
    void setPortSelectsPage();
    void setAddressPerPage();
    void setIp_data();
    void setIp();
    void emitConnectionQueryInSingleMode();
    void defaultPortProperty();
    void signalsAndSlotsInOrder();

    void firstRunDefaults();
    void settingsRoundTripThroughDestructor();
    void settingsReadingRules();
    void settingsGroupsAreSeparate();

    void terminalLeavesNetworkMode();
    void networkModeLeavesTerminal();
    void setNetworkAloneDoesNotEnterNetworkMode();
    void orientationLayouts();
    void portTypeButtonFallBacks();
    void speedListPerProgram();
    void speedInAndOutOfTerminalMode();
    void serialMenuUpdatesPorts();

    void serialPortListThroughComLinks();
    void updateComPortsKeepsOrFallsBack();
};

// Items are separated by semicolons and blanks are ignored. A lone 0 or a non-number is dropped,
// and duplicates keep their first place. start:end and start:step:end expand to ranges: an empty
// start counts from 0, while an empty end, a zero or negative step, or a start above the end
// yields nothing. Ranges are clipped to 0..highest.
void TestConnectWidget::addressListGrammar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("highest");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("items, range, duplicate, junk, zero")
        << "1;3:5;3;x;0" << 255 << QStringList{"1", "3", "4", "5"};
    QTest::newRow("step") << "1:2:7" << 255 << QStringList{"1", "3", "5", "7"};
    QTest::newRow("start above end") << "5:1" << 255 << QStringList{};
    QTest::newRow("empty start") << ":2" << 255 << QStringList{"0", "1", "2"};
    QTest::newRow("empty end") << "7:" << 255 << QStringList{};
    QTest::newRow("blanks") << "  1 ; 2 : 4 ;; " << 255 << QStringList{"1", "2", "3", "4"};
    QTest::newRow("order kept") << "9;2;9;1" << 255 << QStringList{"9", "2", "1"};
    QTest::newRow("empty") << "" << 255 << QStringList{};
    QTest::newRow("step 0") << "1:0:5" << 255 << QStringList{};
    QTest::newRow("negative step, start below end") << "1:-1:5" << 255 << QStringList{};
    QTest::newRow("negative step, start above end") << "5:-1:1" << 255 << QStringList{};
    // Clipping at the highest value cuts a two-billion-long range down to six items.
    QTest::newRow("huge range stops at the highest")
        << "250:2000000000" << 255 << QStringList{"250", "251", "252", "253", "254", "255"};
    QTest::newRow("GPIB range stops at 30") << "28:1000" << 30 << QStringList{"28", "29", "30"};
    QTest::newRow("range from far below stays bounded") << "-2000000000:1" << 255 << QStringList{"0", "1"};
}

void TestConnectWidget::addressListGrammar()
{
    QFETCH(QString, text);
    QFETCH(int, highest);
    QFETCH(QStringList, items);
    QCOMPARE(ConnectWidget::parseAddressList(text, 10, highest), items);
}

// On the serial page numbers are hexadecimal and come back as two upper-case digits. For example,
// 9:11 counts 0x09 to 0x11, nine items, and 0:A:20 steps by 0x0A until 0x28 passes 0x20.
void TestConnectWidget::serialAddressList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");

    QTest::newRow("explorer output") << "A ; 12" << QStringList{"0A", "12"};
    QTest::newRow("decimal digits keep their text") << "5;12;99" << QStringList{"05", "12", "99"};
    QTest::newRow("range counts in hexadecimal")
        << "9:11" << QStringList{"09", "0A", "0B", "0C", "0D", "0E", "0F", "10", "11"};
    QTest::newRow("lower case") << "fe;1f" << QStringList{"FE", "1F"};
    QTest::newRow("not hexadecimal, zero") << "g;0;x1" << QStringList{};
    // Ranges stop at FE = 254, the serial box's maximum.
    QTest::newRow("range stops at FE") << "FC:FFFFFF" << QStringList{"FC", "FD", "FE"};
    QTest::newRow("hexadecimal step") << "0:A:20" << QStringList{"00", "0A", "14", "1E"};
}

void TestConnectWidget::serialAddressList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, addresses);
    ConnectWidget widget;
    widget.setUseSettings(false);
    // Network mode comes first, so addresses() reads the serial page's list field instead of its
    // spin box.
    widget.setNetworkMode(true);
    widget.setCOM();
    child<QLineEdit>(widget, "lineEdit_serialNetwork")->setText(text);
    QCOMPARE(widget.addresses(), addresses);
}

void TestConnectWidget::defaultsPerPage()
{
    ConnectWidget widget;
    widget.setUseSettings(false);

    // A fresh widget opens on the TCP page with its built-in IP; in single mode, addresses() holds
    // just address().
    QCOMPARE(widget.port(), QStringLiteral("TCP"));
    QCOMPARE(widget.address(), QStringLiteral("192.168.150.123"));
    QCOMPARE(widget.addresses(), QStringList{"192.168.150.123"});
    widget.setNetworkMode(true);
    QCOMPARE(widget.addresses(), QStringList{"192.168.150.123"});
    widget.setNetworkMode(false);

    widget.setCOM();
    // The serial address reads as two upper-case hexadecimal digits, so the default 18 is "12" and
    // 10 is "0A".
    QCOMPARE(widget.address(), QStringLiteral("12"));
    child<SerialSpinBox>(widget, "spinBox_serialAddress")->setValue(10);
    QCOMPARE(widget.address(), QStringLiteral("0A"));
    child<SerialSpinBox>(widget, "spinBox_serialAddress")->setValue(254);
    QCOMPARE(widget.address(), QStringLiteral("FE"));
    // An empty port list makes port() report Unknown.
    child<QComboBox>(widget, "comboBox_serialPort")->clear();
    QCOMPARE(widget.port(), QStringLiteral("Unknown"));

    widget.setGPIB();
    QCOMPARE(widget.port(), QStringLiteral("GPIB0:AG"));
    QCOMPARE(widget.address(), QStringLiteral("5"));

    widget.setVisa();
    child<QLineEdit>(widget, "lineEdit_visaName")->setText(QStringLiteral("TCPIP0::127.0.7.1::INSTR"));
    QCOMPARE(widget.port(), QStringLiteral("VISA"));
    QCOMPARE(widget.address(), QStringLiteral("TCPIP0::127.0.7.1::INSTR"));
    QCOMPARE(widget.portIndex(), ConnectWidget::VisaPort);

    // The USBTMC page reports the same resource name the VISA page holds, in single mode and in
    // network mode.
    widget.setUsbTmc();
    QCOMPARE(widget.port(), QStringLiteral("USBTMC"));
    QCOMPARE(widget.address(), QStringLiteral("TCPIP0::127.0.7.1::INSTR"));
    widget.setNetworkMode(true);
    QCOMPARE(widget.addresses(), QStringList{"TCPIP0::127.0.7.1::INSTR"});
}

// GPIB names are trimmed and each inner run of blanks collapses to one. The Agilent type appends
// :AG, NI adds nothing, and a blank name gives Unknown.
void TestConnectWidget::gpibPortName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("port");
    QTest::newRow("Agilent") << " GPIB0 "
                             << "Agilent"
                             << "GPIB0:AG";
    QTest::newRow("NI") << " GPIB0 "
                        << "NI"
                        << "GPIB0";
    QTest::newRow("inner blanks") << "GPIB  1"
                                  << "NI"
                                  << "GPIB 1";
    QTest::newRow("empty") << "   "
                           << "Agilent"
                           << "Unknown";
}

void TestConnectWidget::gpibPortName()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, port);
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setGPIB();
    child<QLineEdit>(widget, "lineEdit_gpibName")->setText(name);
    auto* typeBox = child<QComboBox>(widget, "comboBox_gpibType");
    typeBox->setCurrentIndex(typeBox->findText(type));
    QCOMPARE(widget.port(), port);
}

void TestConnectWidget::serialAddressDisabledByOpenPort()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setTerminal(true);
    widget.setCOM();
    auto* openPort = child<QAction>(widget, "action_openPort");
    openPort->setChecked(true);
    // isEnabledTo checks the box relative to the widget, so it reflects only the open-port action;
    // while the port is open, both the address and the one-item list are empty.
    QVERIFY(!child<SerialSpinBox>(widget, "spinBox_serialAddress")->isEnabledTo(&widget));
    QCOMPARE(widget.address(), QString());
    QCOMPARE(widget.addresses(), QStringList{QString()});

    // A window that disables the whole frame while connected does not lose the address.
    openPort->setChecked(false);
    widget.setDisabled(true);
    QCOMPARE(widget.address(), QStringLiteral("12"));
}

void TestConnectWidget::networkModeAddresses()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setNetworkMode(true);

    widget.setGPIB();
    child<QLineEdit>(widget, "lineEdit_gpibNetwork")->setText(QStringLiteral("5"));
    // GPIB list addresses come back as two decimal digits, in the order typed: 9:11;1 gives 09,
    // 10, 11, 01.
    QCOMPARE(widget.addresses(), QStringList{"05"});
    child<QLineEdit>(widget, "lineEdit_gpibNetwork")->setText(QStringLiteral("9:11;1"));
    QCOMPARE(widget.addresses(), (QStringList{"09", "10", "11", "01"}));

    widget.setTCP();
    widget.setIp(QStringLiteral("10.0.0.99"));
    child<QLineEdit>(widget, "lineEdit_tcpNetwork")->setText(QStringLiteral("1:3"));
    QCOMPARE(widget.addresses(), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    // The range is clipped at 255, which leaves 1 to 255: 255 addresses.
    child<QLineEdit>(widget, "lineEdit_tcpNetwork")->setText(QStringLiteral("1:2000000000"));
    QCOMPARE(widget.addresses().size(), 255);
}

void TestConnectWidget::setPortSelectsPage()
{
    // COM3 must exist for setPort to select it, so the folder supplies it.
    ComFolder com;
    com.add(3);
    ConnectWidget widget;
    widget.setUseSettings(false);

    // setPort picks the page from the text: a :AG suffix selects Agilent with the name before the
    // suffix, and no suffix selects NI.
    widget.setPort(QStringLiteral("GPIB1:AG"));
    QCOMPARE(widget.portIndex(), ConnectWidget::GpibPort);
    QCOMPARE(child<QComboBox>(widget, "comboBox_gpibType")->currentText(), QStringLiteral("Agilent"));
    QCOMPARE(child<QLineEdit>(widget, "lineEdit_gpibName")->text(), QStringLiteral("GPIB1"));
    QCOMPARE(widget.port(), QStringLiteral("GPIB1:AG"));

    widget.setPort(QStringLiteral("GPIB2"));
    QCOMPARE(child<QComboBox>(widget, "comboBox_gpibType")->currentText(), QStringLiteral("NI"));
    QCOMPARE(widget.port(), QStringLiteral("GPIB2"));

    // Port names match without regard to case and come back in upper case.
    widget.setPort(QStringLiteral("com3"));
    QCOMPARE(widget.portIndex(), ConnectWidget::ComPort);
    QCOMPARE(widget.port(), QStringLiteral("COM3"));

    // setPort does not take VISA or USBTMC, and the page stays on COM.
    widget.setPort(QStringLiteral("VISA"));
    QCOMPARE(widget.portIndex(), ConnectWidget::ComPort);
    widget.setPort(QStringLiteral("USBTMC"));
    QCOMPARE(widget.portIndex(), ConnectWidget::ComPort);

    widget.setPort(QStringLiteral("tcp"));
    QCOMPARE(widget.port(), QStringLiteral("TCP"));
}

void TestConnectWidget::setAddressPerPage()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setCOM();
    // On the serial page the address is hexadecimal: "12" is 18, and 1FF is clamped to 254. On the
    // GPIB page, "12" is decimal 12.
    widget.setAddress(QStringLiteral("12"));
    QCOMPARE(child<SerialSpinBox>(widget, "spinBox_serialAddress")->value(), 18);
    widget.setAddress(QStringLiteral("1FF"));
    QCOMPARE(child<SerialSpinBox>(widget, "spinBox_serialAddress")->value(), 254);

    widget.setGPIB();
    widget.setAddress(QStringLiteral("12"));
    QCOMPARE(child<QSpinBox>(widget, "spinBox_gpibAddress")->value(), 12);

    widget.setVisa();
    child<QLineEdit>(widget, "lineEdit_visaName")->setText(QStringLiteral("resource"));
    // On the VISA page, setAddress leaves the resource name alone and sets the GPIB address
    // instead.
    widget.setAddress(QStringLiteral("7"));
    QCOMPARE(child<QLineEdit>(widget, "lineEdit_visaName")->text(), QStringLiteral("resource"));
    QCOMPARE(child<QSpinBox>(widget, "spinBox_gpibAddress")->value(), 7);

    // setConnection sets the port and the address in one call.
    widget.setConnection(QStringLiteral("TCP"), QStringLiteral("127.0.7.9"));
    QCOMPARE(widget.address(), QStringLiteral("127.0.7.9"));
}

// setIp fills missing or unreadable parts with 0, clamps parts above 255 and ignores parts beyond
// the fourth.
void TestConnectWidget::setIp_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::newRow("two parts") << "1.2"
                               << "1.2.0.0";
    QTest::newRow("clamped") << "300.1.1.1"
                             << "255.1.1.1";
    QTest::newRow("junk and empty parts") << "a..7.8"
                                          << "0.0.7.8";
    QTest::newRow("beyond four") << "1.2.3.4.5"
                                 << "1.2.3.4";
    QTest::newRow("empty") << ""
                           << "0.0.0.0";
}

void TestConnectWidget::setIp()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setIp(text);
    QCOMPARE(widget.ipAddress(), address);
}

void TestConnectWidget::emitConnectionQueryInSingleMode()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    QStringList order;
    connect(&widget, qOverload<const QString&, const QStringList&>(&ConnectWidget::connectionQuery), &widget,
            [&](const QString& port, const QStringList& list) { order << port + " list " + list.join(','); });
    connect(&widget, qOverload<const QString&, const QString&>(&ConnectWidget::connectionQuery), &widget,
            [&](const QString& port, const QString& address) { order << port + " one " + address; });
    // In single mode the list signal comes first and the single-address signal second, both
    // carrying the same address.
    widget.emitConnectionQuery();
    QCOMPARE(order, (QStringList{"TCP list 192.168.150.123", "TCP one 192.168.150.123"}));

    order.clear();
    widget.setNetworkMode(true);
    child<QLineEdit>(widget, "lineEdit_tcpNetwork")->setText(QStringLiteral("1;2"));
    // In network mode only the list signal fires, with the TCP list built on the IP's first three
    // parts.
    widget.emitConnectionQuery();
    QCOMPARE(order, QStringList{"TCP list 192.168.150.1,192.168.150.2"});

    QSignalSpy disconnection(&widget, &ConnectWidget::disconnectionQuery);
    widget.emitDisconnectionQuery();
    QCOMPARE(disconnection.size(), 1);
}

void TestConnectWidget::defaultPortProperty()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    // defaultPort 0 selects TCP, 1 selects COM, and 2, 3 and 7 each select GPIB; reading the
    // property back gives the page index.
    const int values[] = {1, 0, 2, 3, 7};
    const ConnectWidget::PortTypes pages[] = {ConnectWidget::ComPort, ConnectWidget::TcpPort,
                                              ConnectWidget::GpibPort, ConnectWidget::GpibPort,
                                              ConnectWidget::GpibPort};
    for (int i = 0; i < 5; ++i) {
        QVERIFY(widget.setProperty("defaultPort", values[i]));
        QCOMPARE(widget.property("defaultPort").toInt(), int(pages[i]));
    }
}

void TestConnectWidget::signalsAndSlotsInOrder()
{
    const QMetaObject& meta = ConnectWidget::staticMetaObject;
    QStringList methods;
    // methodOffset and propertyOffset skip what the base classes declare, so the lists pin this
    // class's own signals, slots and properties in declaration order; adding or moving one changes
    // them.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods << QString::fromLatin1(meta.method(i).methodSignature());
    QCOMPARE(methods, (QStringList{"connectionQuery(QString,QString)",
                                   "connectionQuery(QString,QStringList)",
                                   "disconnectionQuery()",
                                   "dbgProgress(QString)",
                                   "setNetworkMode(bool)",
                                   "setNetworkMode()",
                                   "setVertical()",
                                   "setHorizontal()",
                                   "emitConnectionQuery()",
                                   "emitDisconnectionQuery()",
                                   "showSerialMenu()",
                                   "updateComPorts()",
                                   "setGPIB()",
                                   "setCOM()",
                                   "setTCP()",
                                   "setVisa()",
                                   "setUsbTmc()",
                                   "setPort(QString)",
                                   "setAddress(QString)",
                                   "searchGpibNetwork()",
                                   "searchSerialNetwork()",
                                   "searchTcpNetwork()",
                                   "searchVisaNetwork()"}));
    QStringList properties;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        properties << QString::fromLatin1(meta.property(i).name());
    QCOMPARE(properties, (QStringList{"terminal", "network", "orientation", "defaultPort"}));
}

void TestConnectWidget::firstRunDefaults()
{
    {
        // With settings turned on and no file present, the widget keeps its built-in defaults and
        // writes nothing while it lives; the spin box holds 18 and shows it as "12".
        ConnectWidget widget;
        widget.setUseSettings(true);
        QCOMPARE(widget.port(), QStringLiteral("TCP"));
        QCOMPARE(widget.address(), QStringLiteral("192.168.150.123"));
        QCOMPARE(child<SerialSpinBox>(widget, "spinBox_serialAddress")->value(), 18);
        QCOMPARE(child<SerialSpinBox>(widget, "spinBox_serialAddress")->text(), QStringLiteral("12"));
        QCOMPARE(child<QComboBox>(widget, "comboBox_speed")->currentText(), QStringLiteral("56000"));
        QCOMPARE(child<QLineEdit>(widget, "lineEdit_gpibName")->text(), QStringLiteral("GPIB0"));
        QCOMPARE(child<QSpinBox>(widget, "spinBox_gpibAddress")->value(), 5);
        QCOMPARE(child<QComboBox>(widget, "comboBox_gpibType")->currentText(), QStringLiteral("Agilent"));
        QCOMPARE(child<QLineEdit>(widget, "lineEdit_tcpNetwork")->text(), QString());
        QCOMPARE(child<QLineEdit>(widget, "lineEdit_serialNetwork")->text(), QString());
        QCOMPARE(child<QLineEdit>(widget, "lineEdit_gpibNetwork")->text(), QString());
        QVERIFY(!QFile::exists(settingsPath()));
    }
    // The file lands in the program's own data folder, with all thirteen keys in its group.
    QVERIFY(settingsPath().contains(QCoreApplication::applicationName()));
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Connection"));
    // Both key lists are sorted, so the comparison ignores the order in which QSettings lists the
    // keys.
    QStringList keys = settings.childKeys();
    keys.sort();
    QStringList expected{"rsPort",  "rsAddress", "gpibType",   "gpibAddress", "gpibName",    "visaName", "IP",
                         "rsSpeed", "rsOpen",    "tcpNetwork", "comNetwork",  "gpibNetwork", "port"};
    expected.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(settings.value("IP").toString(), QStringLiteral("192.168.150.123"));
    QCOMPARE(settings.value("rsAddress").toInt(), 18);
    QCOMPARE(settings.value("port").toString(), QStringLiteral("TCP"));
    // rsOpen is stored as the text false, and rsAddress as decimal 18 rather than the two
    // hexadecimal digits the box shows.
    QCOMPARE(settings.value("rsOpen").toString(), QStringLiteral("false"));
}

void TestConnectWidget::settingsRoundTripThroughDestructor()
{
    // The saved serial port must exist again when the second widget loads, so COM2 and COM7 are
    // supplied.
    ComFolder com;
    com.add(2);
    com.add(7);
    {
        // Everything set here reaches the file only through the destructor at the end of this
        // block; the second widget reads it back from the same group.
        ConnectWidget widget;
        widget.setSettingsGroup(QStringLiteral("Vexoload-Connection"));
        widget.setUseSettings(true);
        widget.setIp(QStringLiteral("127.0.7.44"));
        widget.setPort(QStringLiteral("COM7"));
        child<SerialSpinBox>(widget, "spinBox_serialAddress")->setValue(0x3C);
        auto* speed = child<QComboBox>(widget, "comboBox_speed");
        speed->setCurrentIndex(speed->findText("125000"));
        child<QAction>(widget, "action_openPort")->setChecked(true);
        child<QLineEdit>(widget, "lineEdit_gpibName")->setText(QStringLiteral("GPIB3"));
        child<QSpinBox>(widget, "spinBox_gpibAddress")->setValue(22);
        // Index 1 of the GPIB type box is NI, as the read-back check shows.
        child<QComboBox>(widget, "comboBox_gpibType")->setCurrentIndex(1);
        child<QLineEdit>(widget, "lineEdit_visaName")->setText(QStringLiteral("USB0::1::2::INSTR"));
        child<QLineEdit>(widget, "lineEdit_tcpNetwork")->setText(QStringLiteral("1:3;9"));
        child<QLineEdit>(widget, "lineEdit_serialNetwork")->setText(QStringLiteral("A ; 12"));
        child<QLineEdit>(widget, "lineEdit_gpibNetwork")->setText(QStringLiteral("4;5"));
    }
    ConnectWidget widget;
    widget.setSettingsGroup(QStringLiteral("Vexoload-Connection"));
    widget.setUseSettings(true);
    QCOMPARE(widget.port(), QStringLiteral("COM7"));
    QCOMPARE(widget.ipAddress(), QStringLiteral("127.0.7.44"));
    QCOMPARE(child<SerialSpinBox>(widget, "spinBox_serialAddress")->value(), 0x3C);
    QCOMPARE(child<QComboBox>(widget, "comboBox_speed")->currentText(), QStringLiteral("125000"));
    // Reloading an open port also disables the serial address box again.
    QVERIFY(child<QAction>(widget, "action_openPort")->isChecked());
    QVERIFY(!child<SerialSpinBox>(widget, "spinBox_serialAddress")->isEnabledTo(&widget));
    QCOMPARE(child<QLineEdit>(widget, "lineEdit_gpibName")->text(), QStringLiteral("GPIB3"));
    QCOMPARE(child<QSpinBox>(widget, "spinBox_gpibAddress")->value(), 22);
    QCOMPARE(child<QComboBox>(widget, "comboBox_gpibType")->currentText(), QStringLiteral("NI"));
    QCOMPARE(child<QLineEdit>(widget, "lineEdit_visaName")->text(), QStringLiteral("USB0::1::2::INSTR"));
    QCOMPARE(child<QLineEdit>(widget, "lineEdit_tcpNetwork")->text(), QStringLiteral("1:3;9"));
    QCOMPARE(child<QLineEdit>(widget, "lineEdit_serialNetwork")->text(), QStringLiteral("A ; 12"));
    QCOMPARE(child<QLineEdit>(widget, "lineEdit_gpibNetwork")->text(), QStringLiteral("4;5"));
}

void TestConnectWidget::settingsReadingRules()
{
    ComFolder com;
    com.add(4);
    com.add(5);
    {
        // The values are written before the widget exists, so setUseSettings(true) reads them;
        // several are out of range or absent from the widget's lists.
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Connection"));
        settings.setValue("port", "USBTMC");
        settings.setValue("gpibType", "ni");
        settings.setValue("rsSpeed", "9600");
        settings.setValue("rsPort", "COM9");
        settings.setValue("rsAddress", 999);
        settings.setValue("IP", "300.2");
    }
    ConnectWidget widget;
    widget.setUseSettings(true);
    // USBTMC is selected from the file even though its button stays hidden.
    QVERIFY(child<QRadioButton>(widget, "radioButton_usbTmc")->isChecked());
    QVERIFY(child<QRadioButton>(widget, "radioButton_usbTmc")->isHidden());
    QCOMPARE(widget.port(), QStringLiteral("USBTMC"));
    // Values are matched exactly: lower-case ni is not a listed type and falls back to Agilent,
    // and 9600 is not in this program's speed list and falls back to 56000. A missing COM9 falls
    // back to the first listed port, 999 is clamped to 254, and IP 300.2 becomes 255.2.0.0.
    QCOMPARE(child<QComboBox>(widget, "comboBox_gpibType")->currentText(), QStringLiteral("Agilent"));
    QCOMPARE(child<QComboBox>(widget, "comboBox_speed")->currentText(), QStringLiteral("56000"));
    QCOMPARE(child<QComboBox>(widget, "comboBox_serialPort")->currentText(),
             com.expected({"COM4", "COM5"}, {"COM4", "COM5"}).first());
    QCOMPARE(child<SerialSpinBox>(widget, "spinBox_serialAddress")->value(), 254);
    QCOMPARE(widget.ipAddress(), QStringLiteral("255.2.0.0"));

    // loadSettings can run again on a live widget; an unknown port value such as "something" lands
    // on the GPIB page, as plain GPIB does.
    const char* portValues[] = {"GPIB", "something", "COM", "VISA", "TCP"};
    const ConnectWidget::PortTypes pages[] = {ConnectWidget::GpibPort, ConnectWidget::GpibPort,
                                              ConnectWidget::ComPort, ConnectWidget::VisaPort,
                                              ConnectWidget::TcpPort};
    for (int i = 0; i < 5; ++i) {
        {
            QSettings settings(settingsPath(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Connection/port"), portValues[i]);
        }
        widget.loadSettings();
        QCOMPARE(widget.portIndex(), pages[i]);
    }
    // Settings are turned off before the widget goes out of scope, which is the point where a
    // widget with settings on writes them back.
    widget.setUseSettings(false);
}

// A widget with no setUseSettings call still writes its IP on destruction, and its default group
// is Connection; naming a group keeps the two widgets' values apart in one file.
void TestConnectWidget::settingsGroupsAreSeparate()
{
    {
        ConnectWidget widget;
        widget.setSettingsGroup(QStringLiteral("Vexoload-Connection"));
        widget.setIp(QStringLiteral("127.0.7.1"));
    }
    {
        ConnectWidget widget;
        widget.setIp(QStringLiteral("127.0.7.2"));
    }
    QSettings settings(settingsPath(), QSettings::IniFormat);
    QCOMPARE(settings.value("Vexoload-Connection/IP").toString(), QStringLiteral("127.0.7.1"));
    QCOMPARE(settings.value("Connection/IP").toString(), QStringLiteral("127.0.7.2"));
}

// Terminal mode and network mode exclude each other: entering terminal mode hides the three list
// fields and shows the single-address editors.
void TestConnectWidget::terminalLeavesNetworkMode()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setNetworkMode(true);
    QVERIFY(widget.isNetworkMode());
    QVERIFY(!widget.isTerminal());

    widget.setTerminal(true);
    QVERIFY(widget.isTerminal());
    QVERIFY(!widget.isNetworkMode());
    QVERIFY(child<QLineEdit>(widget, "lineEdit_tcpNetwork")->isHidden());
    QVERIFY(child<QLineEdit>(widget, "lineEdit_serialNetwork")->isHidden());
    QVERIFY(child<QLineEdit>(widget, "lineEdit_gpibNetwork")->isHidden());
    QVERIFY(!child<QSpinBox>(widget, "spinBox_ip4")->isHidden());
    QVERIFY(!child<SerialSpinBox>(widget, "spinBox_serialAddress")->isHidden());
    QVERIFY(!child<QSpinBox>(widget, "spinBox_gpibAddress")->isHidden());
    // The serial label has no trailing blank here while the GPIB label has one, and the serial
    // label of a newly built widget differs from this one, so the texts are compared exactly.
    QCOMPARE(child<QLabel>(widget, "label_serialAddress")->text(), QStringLiteral("Address :"));
    QCOMPARE(child<QLabel>(widget, "label_gpibAddress")->text(), QStringLiteral("Address : "));
    QVERIFY(!child<QComboBox>(widget, "comboBox_speed")->isHidden());
    QVERIFY(!child<QLabel>(widget, "label_speed")->isHidden());
    // In terminal mode the port-update button is hidden, the serial page carries a tool tip about
    // its right-click menu, and the network check box is hidden.
    QVERIFY(child<QPushButton>(widget, "pushButton_updatePorts")->isHidden());
    QCOMPARE(widget.findChild<QStackedWidget*>()->widget(1)->toolTip(),
             QStringLiteral("Right click for serial options"));
    QVERIFY(child<QCheckBox>(widget, "checkBox_network")->isHidden());
}

void TestConnectWidget::networkModeLeavesTerminal()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    // A fresh widget starts in terminal mode, without the serial page's tool tip.
    QVERIFY(widget.isTerminal());
    QCOMPARE(widget.findChild<QStackedWidget*>()->widget(1)->toolTip(), QString());
    // The built serial label ends with a blank, unlike the one that setTerminal(true) sets.
    QCOMPARE(child<QLabel>(widget, "label_serialAddress")->text(), QStringLiteral("Address : "));

    // Network mode hides the speed box, shows the update button, swaps each single-address editor
    // for its list field and turns the labels plural.
    widget.setNetworkMode(true);
    QVERIFY(!widget.isTerminal());
    QVERIFY(widget.isNetworkMode());
    QVERIFY(child<QComboBox>(widget, "comboBox_speed")->isHidden());
    QVERIFY(child<QLabel>(widget, "label_speed")->isHidden());
    QVERIFY(!child<QPushButton>(widget, "pushButton_updatePorts")->isHidden());
    QVERIFY(!child<QLineEdit>(widget, "lineEdit_tcpNetwork")->isHidden());
    QVERIFY(child<QSpinBox>(widget, "spinBox_ip4")->isHidden());
    QVERIFY(!child<QLineEdit>(widget, "lineEdit_serialNetwork")->isHidden());
    QVERIFY(child<SerialSpinBox>(widget, "spinBox_serialAddress")->isHidden());
    QVERIFY(!child<QLineEdit>(widget, "lineEdit_gpibNetwork")->isHidden());
    QVERIFY(child<QSpinBox>(widget, "spinBox_gpibAddress")->isHidden());
    QCOMPARE(child<QLabel>(widget, "label_serialAddress")->text(), QStringLiteral("Addresses :"));
    QCOMPARE(child<QLabel>(widget, "label_gpibAddress")->text(), QStringLiteral("Addresses : "));
    // The mode also checks the network box, and the two properties follow isNetworkMode and
    // isTerminal.
    QVERIFY(child<QCheckBox>(widget, "checkBox_network")->isChecked());
    QVERIFY(widget.property("network").toBool());
    QVERIFY(!widget.property("terminal").toBool());

    // The hidden check box is half of network mode.
    child<QCheckBox>(widget, "checkBox_network")->setChecked(false);
    QVERIFY(!widget.isNetworkMode());
    QVERIFY(child<QLineEdit>(widget, "lineEdit_tcpNetwork")->isHidden());
}

void TestConnectWidget::setNetworkAloneDoesNotEnterNetworkMode()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    // setNetwork alone only leaves terminal mode. The list fields appear only after
    // setNetworkMode, and setNetwork(false) then leaves network mode again.
    widget.setNetwork(true);
    QVERIFY(!widget.isNetworkMode());
    QVERIFY(!widget.isTerminal());
    QVERIFY(child<QLineEdit>(widget, "lineEdit_tcpNetwork")->isHidden());

    widget.setNetworkMode(true);
    QVERIFY(widget.isNetworkMode());
    widget.setNetwork(false);
    QVERIFY(!widget.isNetworkMode());
    QVERIFY(!child<QCheckBox>(widget, "checkBox_network")->isChecked());
    QVERIFY(child<QLineEdit>(widget, "lineEdit_tcpNetwork")->isHidden());
}

namespace {
// Where a widget sits in its page's grid: row, column, row span, column span; -1s when not placed.
QVector<int> cell(QWidget* widget)
{
    auto* grid = qobject_cast<QGridLayout*>(widget->parentWidget()->layout());
    // indexOf finds the widget among the grid's items of its parent page; a negative index means
    // the current mode took the widget out of the grid.
    const int index = grid->indexOf(widget);
    if (index < 0) return {-1, -1, -1, -1};
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    return {row, column, rowSpan, columnSpan};
}
} // namespace

void TestConnectWidget::orientationLayouts()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    // The widget starts vertical, with a top-to-bottom main layout and no margins.
    QCOMPARE(widget.orientation(), ConnectWidget::Vertical);
    auto* main = qobject_cast<QBoxLayout*>(widget.layout());
    QCOMPARE(main->direction(), QBoxLayout::TopToBottom);
    QCOMPARE(main->contentsMargins(), QMargins(0, 0, 0, 0));

    // Vertical, terminal mode (as built).
    QCOMPARE(cell(child<QComboBox>(widget, "comboBox_speed")), (QVector<int>{0, 4, 1, 1}));
    // Each vector is row, column, row span, column span. In vertical terminal mode the IP's last
    // part and the speed box each sit at column 4 of their page's row 0, and the update button is
    // not in the grid.
    QCOMPARE(cell(child<SerialSpinBox>(widget, "spinBox_serialAddress")), (QVector<int>{1, 1, 1, 1}));
    QCOMPARE(cell(child<QSpinBox>(widget, "spinBox_ip4")), (QVector<int>{0, 4, 1, 1}));
    QCOMPARE(cell(child<QPushButton>(widget, "pushButton_searchTcp")), (QVector<int>{1, 1, 1, 4}));
    QCOMPARE(cell(child<QPushButton>(widget, "pushButton_searchGpib")), (QVector<int>{1, 3, 1, 4}));
    QCOMPARE(cell(child<QPushButton>(widget, "pushButton_updatePorts")), (QVector<int>{-1, -1, -1, -1}));
    QCOMPARE(cell(child<QLineEdit>(widget, "lineEdit_visaName")), (QVector<int>{1, 0, 1, 1}));

    // Vertical, network mode.
    widget.setNetworkMode(true);
    // Network mode places the list fields where the single editors were and narrows the TCP search
    // button to one column, taking the IP's last part and the speed box out of the grid.
    QCOMPARE(cell(child<QLineEdit>(widget, "lineEdit_tcpNetwork")), (QVector<int>{1, 1, 1, 2}));
    QCOMPARE(cell(child<QPushButton>(widget, "pushButton_searchTcp")), (QVector<int>{1, 3, 1, 1}));
    QCOMPARE(cell(child<QSpinBox>(widget, "spinBox_ip4")), (QVector<int>{-1, -1, -1, -1}));
    QCOMPARE(cell(child<QPushButton>(widget, "pushButton_updatePorts")), (QVector<int>{0, 3, 1, 1}));
    QCOMPARE(cell(child<QLineEdit>(widget, "lineEdit_serialNetwork")), (QVector<int>{1, 1, 1, 1}));
    QCOMPARE(cell(child<QComboBox>(widget, "comboBox_speed")), (QVector<int>{-1, -1, -1, -1}));

    // Horizontal: everything in row 0.
    widget.setOrientation(ConnectWidget::Horizontal);
    // Horizontal orientation runs the main layout left to right and moves each page's checked
    // widgets into row 0, with the 30-pixel minimum width on column 4 instead of column 2.
    QCOMPARE(widget.orientation(), ConnectWidget::Horizontal);
    QCOMPARE(main->direction(), QBoxLayout::LeftToRight);
    QCOMPARE(cell(child<QLineEdit>(widget, "lineEdit_tcpNetwork")), (QVector<int>{0, 4, 1, 1}));
    QCOMPARE(cell(child<QPushButton>(widget, "pushButton_searchTcp")), (QVector<int>{0, 5, 1, 1}));
    QCOMPARE(cell(child<QPushButton>(widget, "pushButton_updatePorts")), (QVector<int>{0, 3, 1, 1}));
    QCOMPARE(cell(child<QLineEdit>(widget, "lineEdit_serialNetwork")), (QVector<int>{0, 7, 1, 1}));
    QCOMPARE(cell(child<QPushButton>(widget, "pushButton_searchSerial")), (QVector<int>{0, 8, 1, 1}));
    QCOMPARE(cell(child<QLineEdit>(widget, "lineEdit_gpibNetwork")), (QVector<int>{0, 7, 1, 1}));
    QCOMPARE(cell(child<QPushButton>(widget, "pushButton_searchVisa")), (QVector<int>{0, 2, 1, 1}));
    auto* serialGrid =
        qobject_cast<QGridLayout*>(child<QComboBox>(widget, "comboBox_serialPort")->parentWidget()->layout());
    QCOMPARE(serialGrid->columnMinimumWidth(4), 30);
    QCOMPARE(serialGrid->columnMinimumWidth(2), 0);
    // The labels of the TCP, serial and GPIB pages are right-aligned, the VISA label is not.
    QCOMPARE(serialGrid->itemAtPosition(0, 0)->alignment(), Qt::AlignRight);
    QCOMPARE(serialGrid->itemAtPosition(0, 6)->alignment(), Qt::AlignRight);
    const auto gridOf = [&](const char* name) {
        return qobject_cast<QGridLayout*>(child<QWidget>(widget, name)->parentWidget()->layout());
    };
    QCOMPARE(gridOf("spinBox_ip1")->itemAtPosition(0, 0)->alignment(), Qt::AlignRight);
    QCOMPARE(gridOf("comboBox_gpibType")->itemAtPosition(0, 3)->alignment(), Qt::AlignRight);
    QCOMPARE(gridOf("comboBox_gpibType")->itemAtPosition(0, 6)->alignment(), Qt::AlignRight);
    QCOMPARE(gridOf("lineEdit_visaName")->itemAtPosition(0, 0)->alignment(), Qt::Alignment());

    // Horizontal, terminal mode; the mode switch keeps the orientation.
    widget.setTerminal(true);
    // Switching to terminal mode places the single editors back in row 0 and leaves the
    // orientation as it was.
    QCOMPARE(widget.orientation(), ConnectWidget::Horizontal);
    QCOMPARE(cell(child<QComboBox>(widget, "comboBox_speed")), (QVector<int>{0, 4, 1, 1}));
    QCOMPARE(cell(child<SerialSpinBox>(widget, "spinBox_serialAddress")), (QVector<int>{0, 7, 1, 1}));
    QCOMPARE(cell(child<QSpinBox>(widget, "spinBox_ip4")), (QVector<int>{0, 4, 1, 1}));

    // Any value but 0 lays out vertically and reads 2.
    widget.setProperty("orientation", 1);
    QCOMPARE(widget.orientation(), ConnectWidget::Vertical);
    QCOMPARE(int(widget.orientation()), 2);
    // The vertical layout puts the 30-pixel minimum back on column 2 and clears it from column 4.
    QCOMPARE(serialGrid->columnMinimumWidth(2), 30);
    QCOMPARE(serialGrid->columnMinimumWidth(4), 0);
}

void TestConnectWidget::portTypeButtonFallBacks()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    // The USBTMC button starts hidden.
    auto* usbTmc = child<QRadioButton>(widget, "radioButton_usbTmc");
    QVERIFY(usbTmc->isHidden());

    widget.setUsbTmc();
    // Hiding VISA while USBTMC is selected falls back to TCP, as does hiding the selected page's
    // own button.
    widget.setVisaVisible(false);
    QCOMPARE(widget.port(), QStringLiteral("TCP"));

    widget.setUsbTmcVisible(true);
    QVERIFY(!usbTmc->isHidden());
    widget.setUsbTmc();
    widget.setUsbTmcVisible(false);
    QCOMPARE(widget.port(), QStringLiteral("TCP"));

    widget.setGPIB();
    widget.setGpibVisible(false);
    QCOMPARE(widget.port(), QStringLiteral("TCP"));
    QVERIFY(child<QRadioButton>(widget, "radioButton_gpib")->isHidden());

    widget.setGPIB();
    // setTcpComOnly moves a GPIB selection back to TCP and leaves only the TCP and serial buttons
    // showing.
    widget.setTcpComOnly();
    QCOMPARE(widget.port(), QStringLiteral("TCP"));
    QVERIFY(!child<QRadioButton>(widget, "radioButton_tcp")->isHidden());
    QVERIFY(!child<QRadioButton>(widget, "radioButton_serial")->isHidden());
    QVERIFY(child<QRadioButton>(widget, "radioButton_visa")->isHidden());

    widget.setTcpComGpibOnly();
    QVERIFY(!child<QRadioButton>(widget, "radioButton_gpib")->isHidden());

    // setComOnly selects COM and hides every port button, the serial one included; the other
    // ...Only calls select their own page.
    widget.setComOnly();
    QCOMPARE(widget.portIndex(), ConnectWidget::ComPort);
    for (const char* name : {"radioButton_tcp", "radioButton_serial", "radioButton_gpib", "radioButton_visa",
                             "radioButton_usbTmc"})
        QVERIFY(child<QRadioButton>(widget, name)->isHidden());
    widget.setUsbTmcOnly();
    QCOMPARE(widget.port(), QStringLiteral("USBTMC"));
    widget.setGpibOnly();
    QCOMPARE(widget.portIndex(), ConnectWidget::GpibPort);
    widget.setTcpOnly();
    QCOMPARE(widget.port(), QStringLiteral("TCP"));
}

void TestConnectWidget::speedListPerProgram()
{
    // Vexoload offers six speeds starting at 19200, and Slotload and Vexodesk put 9600 in front of
    // them; each program starts on 56000.
    const QStringList vexoload{"19200", "38400", "56000", "57600", "125000", "208000"};
    struct Row {
        ovelto::Program program;
        QStringList items;
    } rows[] = {{ovelto::Program::Vexoload, vexoload},
                {ovelto::Program::Slotload, QStringList{"9600"} + vexoload},
                {ovelto::Program::Vexodesk, QStringList{"9600"} + vexoload}};
    for (const Row& row : rows) {
        // The program is set before each widget is built, and each row builds a new widget.
        ovelto::setProgram(row.program);
        ConnectWidget widget;
        widget.setUseSettings(false);
        auto* speed = child<QComboBox>(widget, "comboBox_speed");
        QStringList items;
        for (int i = 0; i < speed->count(); ++i)
            items << speed->itemText(i);
        QCOMPARE(items, row.items);
        QCOMPARE(speed->currentText(), QStringLiteral("56000"));
    }
    // "9600" from the settings is kept where the list has it.
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Connection/rsSpeed"), "9600");
    }
    // The loop leaves the program on Vexodesk, whose list has 9600, unlike the Vexoload case in
    // settingsReadingRules that fell back to 56000.
    ConnectWidget widget;
    widget.setUseSettings(true);
    QCOMPARE(child<QComboBox>(widget, "comboBox_speed")->currentText(), QStringLiteral("9600"));
}

void TestConnectWidget::speedInAndOutOfTerminalMode()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setTerminal(true);
    auto* speed = child<QComboBox>(widget, "comboBox_speed");
    speed->setCurrentIndex(speed->findText("208000"));
    // speed() reports the chosen speed only in terminal mode; outside terminal mode it gives 57600
    // whatever the box shows.
    QCOMPARE(widget.speed(), 208000);
    widget.setTerminal(false);
    QCOMPARE(widget.speed(), 57600);
}

void TestConnectWidget::serialMenuUpdatesPorts()
{
    ComFolder com;
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setTerminal(true);
    widget.setCOM();
    QCOMPARE(child<QComboBox>(widget, "comboBox_serialPort")->findText("COM6"), -1);
    // COM6 appears after the widget built its list, so it shows up only once the menu's update
    // action runs.
    com.add(6);
    {
        // The script answers the menu that showSerialMenu opens, so the call returns after the
        // chosen action has run.
        ModalScript script;
        script.menu(QStringLiteral("Update available ports"));
        widget.showSerialMenu();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.windows().first().title, QStringLiteral("Serial options :"));
    }
    auto* ports = child<QComboBox>(widget, "comboBox_serialPort");
    QVERIFY(ports->findText("COM6") >= 0);
    ports->setCurrentIndex(ports->findText("COM6"));
    {
        ModalScript script;
        // This action opens the port without an address, so address() becomes empty.
        script.menu(QStringLiteral("Just open port (don't use address)"));
        widget.showSerialMenu();
        MODAL_SCRIPT_DONE(script);
    }
    QCOMPARE(widget.address(), QString());

    // Outside terminal mode the menu does not open.
    widget.setNetworkMode(true);
    // Outside terminal mode showSerialMenu opens no window, and the script records none.
    ModalScript script;
    widget.showSerialMenu();
    MODAL_SCRIPT_DONE(script);
    QVERIFY(script.windows().isEmpty());
}

void TestConnectWidget::serialPortListThroughComLinks()
{
    // COM4 links to nothing and stays out of the list, and the expected list is sorted as text.
    ComFolder com;
    com.add(1);
    com.add(10);
    com.add(2);
    com.addDangling(4);
    const QStringList expected = com.expected({"COM1", "COM10", "COM2"}, {"COM1", "COM10", "COM2", "COM4"});
    QCOMPARE(ConnectWidget::availableComPorts(), expected);
    QVERIFY(expected.indexOf("COM10") == expected.indexOf("COM1") + 1);
    QVERIFY(expected.indexOf("COM2") > expected.indexOf("COM10"));
    QVERIFY(!expected.contains("COM4"));

    ConnectWidget widget;
    widget.setUseSettings(false);
    // The widget fills its port box from the same list, in the same order.
    auto* ports = child<QComboBox>(widget, "comboBox_serialPort");
    QStringList shown;
    for (int i = 0; i < ports->count(); ++i)
        shown << ports->itemText(i);
    QCOMPARE(shown, expected);
}

void TestConnectWidget::updateComPortsKeepsOrFallsBack()
{
    ComFolder com;
    com.add(1);
    com.add(3);
    ConnectWidget widget;
    widget.setUseSettings(false);
    // setPort selects COM3 from the folder.
    widget.setPort(QStringLiteral("COM3"));
    QCOMPARE(widget.port(), QStringLiteral("COM3"));

    // Refreshing keeps the current port while it is still present, and the list grows to include
    // COM2.
    com.add(2);
    widget.updateComPorts();
    QCOMPARE(widget.port(), QStringLiteral("COM3"));
    QCOMPARE(child<QComboBox>(widget, "comboBox_serialPort")->count(),
             com.expected({"COM1", "COM2", "COM3"}, {"COM1", "COM2", "COM3"}).size());

    // Once the chosen port's link is gone, the update button refreshes the list and the port falls
    // back to the first one listed.
    com.remove(3);
    child<QPushButton>(widget, "pushButton_updatePorts")->click();
    QCOMPARE(widget.port(), com.expected({"COM1", "COM2"}, {"COM1", "COM2"}).first());
}

OVELTO_QT_TEST_MAIN(TestConnectWidget, ovelto::Program::Vexoload, "Vexoload")
#include "test_connectwidget.moc"
