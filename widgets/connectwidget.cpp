/*
 * Builds a connection chooser frame: radio buttons pick Ethernet, serial, GPIB, VISA or USB TMC,
 * and a stacked widget shows the matching page of fields. The constructor creates each page's
 * widgets without a parent, createPortStack then hands them to their page widgets, and the layout,
 * signal connections and defaults follow; setDefaults ends on setTCP, which needs the stack, so
 * this order must hold. port(), address() and addresses() turn the checked button and the fields
 * into the strings a connection takes, while setPort, setAddress and setConnection fill the fields
 * back from such strings. emitConnectionQuery hands the current choice to listeners.
 */
#include "connectwidget.h"

#include "serialspinbox.h"

#include <program.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>

namespace {

// Page numbers are the stacked widget's indexes in the order createPortStack adds the pages;
// setAddress, portIndex and the setters compare the current index against them.
enum Page { TcpPage = 0, SerialPage = 1, GpibPage = 2, VisaPage = 3 };

const QString listToolTip = QStringLiteral("separate items with \";\"");
const QString defaultSpeed = QStringLiteral("56000");
// The highest address a network list may expand to on each page: a TCP host octet, a serial unit
// (read in hexadecimal) and a GPIB address, which is also the GPIB spin box's top.
constexpr int highestTcpHost = 255;
constexpr int highestSerialAddress = 0xFE;
constexpr int highestGpibAddress = 30;

// The text read as an integer of the given base, blanks around it allowed; 0 when it is none.
int readNumber(const QString& text, int base)
{
    // toInt reports failure as 0, so unreadable text and a real 0 cannot be told apart here;
    // callers treat 0 as no single value and as a refused step.
    return text.trimmed().toInt(nullptr, base);
}

} // namespace

ConnectWidget::ConnectWidget(QWidget* parent) : QFrame(parent), settingsGroup(QStringLiteral("Connection"))
{
    createPortTypeButtons();
    createTcpPage();
    createSerialPage();
    createGpibPage();
    createVisaPage();
    createPortStack();
    createMainLayout();
    connectSignals();
    setDefaults();
    // Called once the layout exists; createMainLayout already builds the layout in the direction
    // orientationValue holds.
    setOrientation(orientationValue);
}

ConnectWidget::~ConnectWidget()
{
    // Settings are written only when useSettings is set; otherwise destruction stores nothing.
    if (useSettings) saveSettings();
}

void ConnectWidget::createPortTypeButtons()
{
    radioButton_tcp = new QRadioButton(tr("Ethernet"), this);
    radioButton_serial = new QRadioButton(tr("Serial"), this);
    radioButton_gpib = new QRadioButton(tr("GPIB"), this);
    radioButton_visa = new QRadioButton(tr("VISA"), this);
    radioButton_usbTmc = new QRadioButton(tr("USB TMC"), this);
    radioButton_tcp->setObjectName(QStringLiteral("radioButton_tcp"));
    radioButton_serial->setObjectName(QStringLiteral("radioButton_serial"));
    radioButton_gpib->setObjectName(QStringLiteral("radioButton_gpib"));
    radioButton_visa->setObjectName(QStringLiteral("radioButton_visa"));
    radioButton_usbTmc->setObjectName(QStringLiteral("radioButton_usbTmc"));
    // The USB TMC button and the network check box start hidden. All the radio buttons share this
    // parent, so Qt's auto-exclusivity keeps just one checked.
    radioButton_usbTmc->hide();

    checkBox_network = new QCheckBox(tr("Network"), this);
    checkBox_network->setObjectName(QStringLiteral("checkBox_network"));
    checkBox_network->hide();
}

void ConnectWidget::createTcpPage()
{
    // Created without a parent; createPortStack later gives it to the Ethernet page, which then
    // owns it.
    label_ip = new QLabel(tr("IP : "));
    for (int i = 0; i < 4; ++i) {
        // One box per IPv4 octet, limited to 0..255, so a value outside that range given by setIp
        // is clamped by the spin box.
        spinBox_ip[i] = new QSpinBox;
        spinBox_ip[i]->setRange(0, 255);
        spinBox_ip[i]->setObjectName(QStringLiteral("spinBox_ip%1").arg(i + 1));
    }
    lineEdit_tcpNetwork = new QLineEdit;
    lineEdit_tcpNetwork->setObjectName(QStringLiteral("lineEdit_tcpNetwork"));
    lineEdit_tcpNetwork->setToolTip(listToolTip);
    lineEdit_tcpNetwork->hide();
    pushButton_searchTcp = new QPushButton(tr("Search"));
    pushButton_searchTcp->setObjectName(QStringLiteral("pushButton_searchTcp"));
}

void ConnectWidget::createSerialPage()
{
    comboBox_serialPort = new QComboBox;
    comboBox_serialPort->setObjectName(QStringLiteral("comboBox_serialPort"));
    comboBox_speed = new QComboBox;
    comboBox_speed->setObjectName(QStringLiteral("comboBox_speed"));
    // 9600 baud is offered first in every program but Vexoload; 56000, the default, is in both
    // lists, so setDefaults and selectSpeed always find it.
    QStringList speeds{"19200", "38400", "56000", "57600", "125000", "208000"};
    if (ovelto::program() != ovelto::Program::Vexoload) speeds.prepend(QStringLiteral("9600"));
    comboBox_speed->addItems(speeds);

    label_serialPort = new QLabel(tr("Port : "));
    label_serialAddress = new QLabel(tr("Address : "));
    label_serialAddress->setObjectName(QStringLiteral("label_serialAddress"));
    label_speed = new QLabel(tr("Speed : "));
    label_speed->setObjectName(QStringLiteral("label_speed"));
    spinBox_serialAddress = new SerialSpinBox;
    spinBox_serialAddress->setObjectName(QStringLiteral("spinBox_serialAddress"));
    lineEdit_serialNetwork = new QLineEdit;
    lineEdit_serialNetwork->setObjectName(QStringLiteral("lineEdit_serialNetwork"));
    lineEdit_serialNetwork->setToolTip(listToolTip);
    lineEdit_serialNetwork->hide();
    pushButton_searchSerial = new QPushButton(tr("Search"));
    pushButton_searchSerial->setObjectName(QStringLiteral("pushButton_searchSerial"));
    pushButton_updatePorts = new QPushButton(tr("Update Available Ports"));
    pushButton_updatePorts->setObjectName(QStringLiteral("pushButton_updatePorts"));
    pushButton_updatePorts->hide();

    // The serial page's context menu: refreshing the port list and a checkable option to open the
    // port without an address, which connectSignals ties to disabling the address box.
    serialMenu = new QMenu(tr("Serial options :"), this);
    serialMenu->setObjectName(QStringLiteral("menu_serialOptions"));
    updateAction = new QAction(tr("Update available ports"), this);
    updateAction->setObjectName(QStringLiteral("action_updatePorts"));
    openPortAction = new QAction(tr("Just open port (don't use address)"), this);
    openPortAction->setObjectName(QStringLiteral("action_openPort"));
    openPortAction->setCheckable(true);
    serialMenu->addAction(updateAction);
    serialMenu->addAction(openPortAction);
}

void ConnectWidget::createGpibPage()
{
    label_gpibType = new QLabel(tr("Type : "));
    label_gpibName = new QLabel(tr("Name : "));
    label_gpibAddress = new QLabel(tr("Address : "));
    label_gpibAddress->setObjectName(QStringLiteral("label_gpibAddress"));
    comboBox_gpibType = new QComboBox;
    comboBox_gpibType->setObjectName(QStringLiteral("comboBox_gpibType"));
    comboBox_gpibType->addItems({QStringLiteral("Agilent"), QStringLiteral("NI")});
    lineEdit_gpibName = new QLineEdit;
    lineEdit_gpibName->setObjectName(QStringLiteral("lineEdit_gpibName"));
    spinBox_gpibAddress = new QSpinBox;
    spinBox_gpibAddress->setObjectName(QStringLiteral("spinBox_gpibAddress"));
    // GPIB addresses 1..30; a zero or larger value given to setAddress is clamped into this range
    // by the spin box.
    spinBox_gpibAddress->setRange(1, highestGpibAddress);
    pushButton_searchGpib = new QPushButton(tr("Search"));
    pushButton_searchGpib->setObjectName(QStringLiteral("pushButton_searchGpib"));
    lineEdit_gpibNetwork = new QLineEdit;
    lineEdit_gpibNetwork->setObjectName(QStringLiteral("lineEdit_gpibNetwork"));
    lineEdit_gpibNetwork->setToolTip(listToolTip);
    lineEdit_gpibNetwork->hide();
}

void ConnectWidget::createVisaPage()
{
    label_visa = new QLabel(tr("VISA Resource Name :"));
    lineEdit_visaName = new QLineEdit;
    lineEdit_visaName->setObjectName(QStringLiteral("lineEdit_visaName"));
    pushButton_searchVisa = new QPushButton(tr("Search"));
    pushButton_searchVisa->setObjectName(QStringLiteral("pushButton_searchVisa"));
}

void ConnectWidget::createPortStack()
{
    portStack = new QStackedWidget(this);
    portStack->setObjectName(QStringLiteral("stackedWidget_ports"));
    // Pointers to the four grid members, indexed by page number, so each new page's layout lands
    // in its own member; the array order must match Page.
    QGridLayout** grids[] = {&tcpGrid, &serialGrid, &gpibGrid, &visaGrid};
    for (int page = TcpPage; page <= VisaPage; ++page) {
        auto* widget = new QWidget;
        widget->setObjectName(QStringLiteral("page_%1").arg(page));
        *grids[page] = new QGridLayout(widget);
        portStack->addWidget(widget);
    }
    // Only the serial page asks for a custom context menu, answered by showSerialMenu.
    portStack->widget(SerialPage)->setContextMenuPolicy(Qt::CustomContextMenu);

    // Every page widget belongs to its page from the start, placed or not.
    for (QWidget* w :
         std::initializer_list<QWidget*>{label_ip, spinBox_ip[0], spinBox_ip[1], spinBox_ip[2], spinBox_ip[3],
                                         lineEdit_tcpNetwork, pushButton_searchTcp})
        w->setParent(portStack->widget(TcpPage));
    for (QWidget* w : std::initializer_list<QWidget*>{
             label_serialPort, comboBox_serialPort, label_speed, comboBox_speed, pushButton_updatePorts,
             label_serialAddress, spinBox_serialAddress, lineEdit_serialNetwork, pushButton_searchSerial})
        w->setParent(portStack->widget(SerialPage));
    for (QWidget* w : std::initializer_list<QWidget*>{
             label_gpibType, comboBox_gpibType, label_gpibName, lineEdit_gpibName, label_gpibAddress,
             spinBox_gpibAddress, lineEdit_gpibNetwork, pushButton_searchGpib})
        w->setParent(portStack->widget(GpibPage));
    for (QWidget* w : std::initializer_list<QWidget*>{label_visa, lineEdit_visaName, pushButton_searchVisa})
        w->setParent(portStack->widget(VisaPage));
}

void ConnectWidget::createMainLayout()
{
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(radioButton_tcp);
    buttonRow->addWidget(radioButton_serial);
    buttonRow->addWidget(radioButton_gpib);
    buttonRow->addWidget(radioButton_visa);
    buttonRow->addWidget(radioButton_usbTmc);
    buttonRow->addWidget(checkBox_network);

    // The direction comes from orientationValue by a plain cast, so it must hold a
    // QBoxLayout::Direction value; zero margins let the frame sit flush in a host layout.
    mainLayout = new QBoxLayout(QBoxLayout::Direction(orientationValue), this);
    mainLayout->addLayout(buttonRow);
    mainLayout->setAlignment(buttonRow, Qt::AlignCenter);
    mainLayout->addWidget(portStack, 0, Qt::AlignCenter);
    mainLayout->setContentsMargins(0, 0, 0, 0);
}

void ConnectWidget::connectSignals()
{
    // qOverload picks the bool overload of setNetworkMode, which is overloaded.
    connect(checkBox_network, &QCheckBox::toggled, this, qOverload<bool>(&ConnectWidget::setNetworkMode));
    // clicked, unlike toggled, fires only on user clicks, so the setters that check a button from
    // code do not call themselves again.
    connect(radioButton_tcp, &QRadioButton::clicked, this, &ConnectWidget::setTCP);
    connect(radioButton_serial, &QRadioButton::clicked, this, &ConnectWidget::setCOM);
    connect(radioButton_gpib, &QRadioButton::clicked, this, &ConnectWidget::setGPIB);
    connect(radioButton_visa, &QRadioButton::clicked, this, &ConnectWidget::setVisa);
    connect(radioButton_usbTmc, &QRadioButton::clicked, this, &ConnectWidget::setUsbTmc);
    connect(pushButton_searchSerial, &QPushButton::clicked, this, &ConnectWidget::searchSerialNetwork);
    connect(pushButton_searchGpib, &QPushButton::clicked, this, &ConnectWidget::searchGpibNetwork);
    connect(pushButton_searchTcp, &QPushButton::clicked, this, &ConnectWidget::searchTcpNetwork);
    connect(pushButton_searchVisa, &QPushButton::clicked, this, &ConnectWidget::searchVisaNetwork);
    connect(portStack->widget(SerialPage), &QWidget::customContextMenuRequested, this,
            &ConnectWidget::showSerialMenu);
    connect(updateAction, &QAction::triggered, this, &ConnectWidget::updateComPorts);
    connect(pushButton_updatePorts, &QPushButton::clicked, this, &ConnectWidget::updateComPorts);
    // Checking "just open port" disables the address box, which makes address() return an empty
    // string on the serial page.
    connect(openPortAction, &QAction::toggled, spinBox_serialAddress, &QWidget::setDisabled);
}

void ConnectWidget::setDefaults()
{
    // Each page gets a starting value; the serial port list holds the ports found at construction,
    // and the widget opens on the Ethernet page.
    setIp(QStringLiteral("192.168.150.123"));
    lineEdit_tcpNetwork->setText(QStringLiteral("123"));
    lineEdit_gpibName->setText(QStringLiteral("GPIB0"));
    spinBox_gpibAddress->setValue(5);
    lineEdit_gpibNetwork->setText(QStringLiteral("5"));
    comboBox_serialPort->addItems(availableComPorts());
    // MatchFixedString without MatchCaseSensitive compares case-insensitively.
    comboBox_speed->setCurrentIndex(comboBox_speed->findText(defaultSpeed, Qt::MatchFixedString));
    spinBox_serialAddress->setValue(18);
    lineEdit_serialNetwork->setText(QStringLiteral("12"));
    setTCP();
}

// ---------------------------------------------------------------------------------------------
// What the widget yields

QString ConnectWidget::port() const
{
    // The buttons are tested in order; when none of Ethernet, serial, VISA or USB TMC is checked,
    // the GPIB fields give the port.
    if (radioButton_tcp->isChecked()) return QStringLiteral("TCP");
    if (radioButton_serial->isChecked()) {
        const QString name = comboBox_serialPort->currentText();
        return name.isEmpty() ? QStringLiteral("Unknown") : name;
    }
    if (radioButton_visa->isChecked()) return QStringLiteral("VISA");
    if (radioButton_usbTmc->isChecked()) return QStringLiteral("USBTMC");
    const QString name = lineEdit_gpibName->text().simplified();
    if (name.isEmpty()) return QStringLiteral("Unknown");
    // The Agilent type (index 0) adds ":AG", e.g. "GPIB0:AG"; setPort strips those three
    // characters again.
    return comboBox_gpibType->currentIndex() == 0 ? name + QStringLiteral(":AG") : name;
}

QString ConnectWidget::address() const
{
    if (radioButton_tcp->isChecked()) return ipAddress();
    if (radioButton_serial->isChecked()) {
        // The box's own state: a window that disables the whole frame keeps the address.
        if (!spinBox_serialAddress->isEnabledTo(this)) return QString();
        // Pads on the left to at least two characters: a text "5" gives "05", while "12" stays as
        // it is.
        return spinBox_serialAddress->text().rightJustified(2, QLatin1Char('0'));
    }
    // VISA and USB TMC share one page and its resource-name field.
    if (radioButton_visa->isChecked() || radioButton_usbTmc->isChecked()) return lineEdit_visaName->text();
    return spinBox_gpibAddress->text();
}

QString ConnectWidget::ipAddress() const
{
    QStringList octets;
    for (const QSpinBox* box : spinBox_ip)
        octets << box->text();
    return octets.join(QLatin1Char('.'));
}

QStringList ConnectWidget::addresses() const
{
    // Outside network mode the list holds just the one address address() gives.
    if (!isNetworkMode()) return {address()};

    QStringList result;
    if (radioButton_tcp->isChecked()) {
        const QString network =
            spinBox_ip[0]->text() + '.' + spinBox_ip[1]->text() + '.' + spinBox_ip[2]->text() + '.';
        for (const QString& host : parseAddressList(lineEdit_tcpNetwork->text(), 10, highestTcpHost))
            result << network + host;
    } else if (radioButton_serial->isChecked()) {
        // Serial units are read in hexadecimal and padded, so "a:c" yields "0A", "0B" and "0C".
        for (const QString& unit : parseAddressList(lineEdit_serialNetwork->text(), 16, highestSerialAddress))
            result << unit.rightJustified(2, QLatin1Char('0'));
    } else if (radioButton_visa->isChecked() || radioButton_usbTmc->isChecked()) {
        result << lineEdit_visaName->text();
    } else {
        // GPIB addresses are read in decimal, capped at 30 and padded, so "5" yields "05".
        for (const QString& unit : parseAddressList(lineEdit_gpibNetwork->text(), 10, highestGpibAddress))
            result << unit.rightJustified(2, QLatin1Char('0'));
    }
    return result;
}

QStringList ConnectWidget::parseAddressList(const QString& text, int base, int highest)
{
    QStringList result;
    // Each item is written in the list's base in upper case, and an item already present is
    // dropped, so the result keeps first-appearance order without duplicates.
    auto append = [&](qint64 value) {
        const QString item = QString::number(value, base).toUpper();
        if (!result.contains(item)) result << item;
    };

    // Parts are separated by ";" and empty ones, as in "1;;2", are skipped. A part with ":" is
    // start:end or start:step:end; with more colons the second piece is the step and the last the
    // end.
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& rawPart : parts) {
        const QString part = rawPart.simplified();
        if (part.contains(QLatin1Char(':'))) {
            const QStringList pieces = part.split(QLatin1Char(':'));
            const int start = readNumber(pieces.first(), base);
            const int end = readNumber(pieces.last(), base);
            // Example in base 10: "1:2:7" gives start 1, step 2, end 7 and the values 1, 3, 5 and
            // 7.
            const int step = pieces.size() > 2 ? readNumber(pieces.at(1), base) : 1;
            // A step that does not move forward would never reach the end; no address lies beyond
            // the highest, nor below 0 where the range starts further down.
            if (step <= 0) continue;
            // The end is cut to the highest address, so "250:260" with highest 255 gives 250..255,
            // and a start above the end gives nothing. The loop counts in qint64, so value + step
            // cannot overflow int even for a huge step.
            const qint64 last = qMin<qint64>(end, highest);
            for (qint64 value = qMax(start, 0); value <= last; value += step)
                append(value);
        } else {
            const int value = readNumber(part, base);
            // A single 0, or text that does not read as a number, adds nothing.
            if (value != 0) append(value);
        }
    }
    return result;
}

int ConnectWidget::speed() const
{
    // The chosen speed counts only when isTerminal() holds; otherwise 57600 is returned whatever
    // the box shows.
    if (isTerminal()) return comboBox_speed->currentText().toInt();
    return 57600;
}

// ---------------------------------------------------------------------------------------------
// Setting the choice

void ConnectWidget::setIp(const QString& ip)
{
    // All octets are cleared first, so a shorter text leaves the rest at 0: "10.1" gives 10.1.0.0.
    // Parts past the fourth are ignored and unreadable parts become 0.
    for (QSpinBox* box : spinBox_ip)
        box->setValue(0);
    const QStringList parts = ip.split(QLatin1Char('.'));
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        spinBox_ip[i]->setValue(parts.at(i).toInt());
}

void ConnectWidget::setPort(const QString& port)
{
    // Matched by substring, case-insensitively, in this order; a text matching none, such as
    // "VISA", leaves the choice as it was.
    if (port.contains(QLatin1String("TCP"), Qt::CaseInsensitive)) {
        setTCP();
    } else if (port.contains(QLatin1String("COM"), Qt::CaseInsensitive) ||
               port.contains(QLatin1String("tty"), Qt::CaseInsensitive)) {
        setCOM();
        // The port list is refreshed before selecting, so a port that appeared since the last read
        // can be found; one still absent selects the first entry.
        updateComPorts();
        selectSerialPort(port);
    } else if (port.contains(QLatin1String("PIB"), Qt::CaseInsensitive)) {
        setGPIB();
        QString name = port;
        // A name containing "AG" is taken as Agilent and loses its last three characters, the
        // ":AG" port() adds: "GPIB0:AG" becomes "GPIB0".
        if (port.contains(QLatin1String("AG"), Qt::CaseInsensitive)) {
            name.chop(3);
            comboBox_gpibType->setCurrentIndex(0);
        } else {
            comboBox_gpibType->setCurrentIndex(1);
        }
        lineEdit_gpibName->setText(name);
    }
}

void ConnectWidget::setAddress(const QString& address)
{
    // Read against the page shown now, which is why setConnection sets the port first. The serial
    // page reads hexadecimal, "12" giving 18; every page other than TCP and serial sets the GPIB
    // address as decimal.
    switch (portStack->currentIndex()) {
    case TcpPage:
        setIp(address);
        break;
    case SerialPage:
        spinBox_serialAddress->setValue(address.toInt(nullptr, 16));
        break;
    default:
        spinBox_gpibAddress->setValue(address.toInt());
        break;
    }
}

void ConnectWidget::setConnection(const QString& port, const QString& address)
{
    setPort(port);
    setAddress(address);
}

void ConnectWidget::emitConnectionQuery()
{
    // In network mode one signal carries the whole list. Otherwise the single address goes out
    // twice, first in the list overload and then in the string overload, so receivers of either
    // form get it.
    if (isNetworkMode()) {
        emit connectionQuery(port(), addresses());
        return;
    }
    emit connectionQuery(port(), QStringList{address()});
    emit connectionQuery(port(), address());
}

void ConnectWidget::emitDisconnectionQuery()
{
    emit disconnectionQuery();
}

void ConnectWidget::showSerialMenu()
{
    // The menu opens only while the open-port action is visible.
    if (openPortAction->isVisible()) serialMenu->exec(QCursor::pos());
}

void ConnectWidget::selectSerialPort(const QString& name)
{
    const int index = comboBox_serialPort->findText(name, Qt::MatchFixedString);
    // A name not found (compared case-insensitively) falls back to index 0, the first port.
    comboBox_serialPort->setCurrentIndex(qMax(index, 0));
}

void ConnectWidget::selectSpeed(const QString& speed)
{
    // An exact, case-sensitive match first; a speed not in the list falls back to 56000.
    int index = comboBox_speed->findText(speed, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index < 0)
        index = comboBox_speed->findText(defaultSpeed, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    comboBox_speed->setCurrentIndex(index);
}

void ConnectWidget::updateComPorts()
{
    // The current name is kept across the refresh; if that port has gone, selectSerialPort falls
    // back to the first one.
    const QString current = comboBox_serialPort->currentText();
    comboBox_serialPort->clear();
    comboBox_serialPort->addItems(availableComPorts());
    selectSerialPort(current);
}

bool ConnectWidget::isNetwork() const
{
    return checkBox_network->isChecked();
}

ConnectWidget::PortTypes ConnectWidget::portIndex() const
{
    // The page index read as a port type; the VISA page gives 3 for both the VISA and the USB TMC
    // choice.
    return PortTypes(portStack->currentIndex());
}

void ConnectWidget::setDefaultPort(PortTypes type)
{
    setPortType(type);
}

void ConnectWidget::setPortType(int type)
{
    // 0 selects Ethernet, 1 serial, and any other value GPIB.
    if (type == 0)
        setTCP();
    else if (type == 1)
        setCOM();
    else
        setGPIB();
}

void ConnectWidget::setGPIB()
{
    radioButton_gpib->setChecked(true);
    portStack->setCurrentIndex(GpibPage);
}

void ConnectWidget::setCOM()
{
    radioButton_serial->setChecked(true);
    portStack->setCurrentIndex(SerialPage);
}

void ConnectWidget::setTCP()
{
    radioButton_tcp->setChecked(true);
    portStack->setCurrentIndex(TcpPage);
}

void ConnectWidget::setVisa()
{
    radioButton_visa->setChecked(true);
    portStack->setCurrentIndex(VisaPage);
}

void ConnectWidget::setUsbTmc()
{
    // USB TMC has no page of its own and reuses the VISA page; port() and address() tell the two
    // apart by the checked button.
    radioButton_usbTmc->setChecked(true);
    portStack->setCurrentIndex(VisaPage);
}
