// Terminal mode, network mode, the two layouts and the port-type buttons of ConnectWidget.
#include "connectwidget.h"

#include "serialspinbox.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>

namespace {
// Stack indices that fallBackFromPage compares with portStack's current index.
enum Page { TcpPage = 0, SerialPage = 1, GpibPage = 2, VisaPage = 3 };
}

// Terminal and network mode exclude each other: turning terminal on clears both the network
// permission and the check box.
void ConnectWidget::setTerminal(bool on)
{
    QWidget* serialPage = portStack->widget(SerialPage);
    if (on) {
        network = false;
        setNetworkMode(false);
        serialPage->setToolTip(tr("Right click for serial options"));
    } else {
        serialPage->setToolTip(QString());
    }
    openPortAction->setVisible(on);
    label_speed->setVisible(on);
    comboBox_speed->setVisible(on);
    pushButton_updatePorts->setVisible(!on);
    // In terminal mode the serial address is editable only while the open-port action is
    // unchecked.
    spinBox_serialAddress->setEnabled(on ? !openPortAction->isChecked() : true);
    // The grids are rebuilt because the speed widgets and the update button share a cell that
    // depends on this mode.
    layOut();
}

bool ConnectWidget::isTerminal() const
{
    return openPortAction->isVisible();
}

void ConnectWidget::setNetwork(bool on)
{
    network = on;
    // setTerminal(false) does not call back into setNetwork, so the two calls do not loop.
    if (on)
        setTerminal(false);
    else
        setNetworkMode(false);
}

bool ConnectWidget::isNetworkMode() const
{
    return network && checkBox_network->isChecked();
}

void ConnectWidget::setNetworkMode()
{
    setNetworkMode(true);
}

// Turning this off unchecks the box but keeps the network permission, so the box can be checked
// again later.
void ConnectWidget::setNetworkMode(bool on)
{
    if (on) {
        setTerminal(false);
        setNetwork(true);
    }
    // The box's toggled() comes back here with the same value; that nested call finds the box set.
    if (checkBox_network->isChecked() != on) checkBox_network->setChecked(on);

    // Each list edit takes its single editor's place; the layout functions choose which one to put
    // in the grid.
    lineEdit_tcpNetwork->setVisible(on);
    spinBox_ip[3]->setVisible(!on);
    lineEdit_serialNetwork->setVisible(on);
    spinBox_serialAddress->setVisible(!on);
    lineEdit_gpibNetwork->setVisible(on);
    spinBox_gpibAddress->setVisible(!on);

    label_serialAddress->setText(on ? tr("Addresses :") : tr("Address :"));
    label_gpibAddress->setText(on ? tr("Addresses : ") : tr("Address : "));
    // A rebuild is needed because setHorizontal and setVertical place only the widget that the
    // current mode shows.
    layOut();
}

void ConnectWidget::setOrientation(Direction direction)
{
    if (direction == Horizontal)
        setHorizontal();
    else
        setVertical();
}

ConnectWidget::Direction ConnectWidget::orientation() const
{
    return orientationValue;
}

// Rebuilds every grid in the current orientation.
void ConnectWidget::layOut()
{
    setOrientation(orientationValue);
}

void ConnectWidget::takePagesApart()
{
    for (QGridLayout* grid : {tcpGrid, serialGrid, gpibGrid, visaGrid}) {
        // takeAt hands back only the layout item; the widgets stay children of their pages and are
        // placed again by the caller.
        while (QLayoutItem* item = grid->takeAt(0))
            delete item;
    }
}

// One row per page, with the network list edits in the same cells as the editors they replace.
void ConnectWidget::setHorizontal()
{
    mainLayout->setDirection(QBoxLayout::LeftToRight);
    orientationValue = Horizontal;
    takePagesApart();

    // Read after the grids are emptied; both flags come from widget state and not from the layout.
    const bool networkMode = isNetworkMode();
    const bool terminal = isTerminal();
    const Qt::Alignment right = Qt::AlignRight;

    tcpGrid->addWidget(label_ip, 0, 0, right);
    tcpGrid->addWidget(spinBox_ip[0], 0, 1);
    tcpGrid->addWidget(spinBox_ip[1], 0, 2);
    tcpGrid->addWidget(spinBox_ip[2], 0, 3);
    tcpGrid->addWidget(networkMode ? static_cast<QWidget*>(lineEdit_tcpNetwork) : spinBox_ip[3], 0, 4);
    tcpGrid->addWidget(pushButton_searchTcp, 0, 5);

    serialGrid->addWidget(label_serialPort, 0, 0, right);
    serialGrid->addWidget(comboBox_serialPort, 0, 1);
    if (terminal) {
        serialGrid->addWidget(label_speed, 0, 3, right);
        serialGrid->addWidget(comboBox_speed, 0, 4);
    } else {
        serialGrid->addWidget(pushButton_updatePorts, 0, 3);
    }
    serialGrid->addWidget(label_serialAddress, 0, 6, right);
    serialGrid->addWidget(networkMode ? static_cast<QWidget*>(lineEdit_serialNetwork) : spinBox_serialAddress,
                          0, 7);
    serialGrid->addWidget(pushButton_searchSerial, 0, 8);
    // Minimum widths survive takeAt, so each orientation resets the spacer columns the other one
    // widened.
    serialGrid->setColumnMinimumWidth(2, 0);
    serialGrid->setColumnMinimumWidth(4, 30);

    gpibGrid->addWidget(label_gpibType, 0, 0, right);
    gpibGrid->addWidget(comboBox_gpibType, 0, 1);
    gpibGrid->addWidget(label_gpibName, 0, 3, right);
    gpibGrid->addWidget(lineEdit_gpibName, 0, 4);
    gpibGrid->addWidget(label_gpibAddress, 0, 6, right);
    gpibGrid->addWidget(networkMode ? static_cast<QWidget*>(lineEdit_gpibNetwork) : spinBox_gpibAddress, 0,
                        7);
    gpibGrid->addWidget(pushButton_searchGpib, 0, 8);
    gpibGrid->setColumnMinimumWidth(2, 0);
    gpibGrid->setColumnMinimumWidth(5, 30);

    visaGrid->addWidget(label_visa, 0, 0);
    visaGrid->addWidget(lineEdit_visaName, 0, 1);
    visaGrid->addWidget(pushButton_searchVisa, 0, 2);
}

// Two rows per page. In network mode the TCP list edit spans columns 1 and 2 of row 1, with Search
// beside it.
void ConnectWidget::setVertical()
{
    mainLayout->setDirection(QBoxLayout::TopToBottom);
    orientationValue = Vertical;
    takePagesApart();

    const bool networkMode = isNetworkMode();
    const bool terminal = isTerminal();

    tcpGrid->addWidget(label_ip, 0, 0);
    tcpGrid->addWidget(spinBox_ip[0], 0, 1);
    tcpGrid->addWidget(spinBox_ip[1], 0, 2);
    tcpGrid->addWidget(spinBox_ip[2], 0, 3);
    if (networkMode) {
        tcpGrid->addWidget(lineEdit_tcpNetwork, 1, 1, 1, 2);
        tcpGrid->addWidget(pushButton_searchTcp, 1, 3);
    } else {
        tcpGrid->addWidget(spinBox_ip[3], 0, 4);
        // Without network mode, Search spans the whole second row under the octets.
        tcpGrid->addWidget(pushButton_searchTcp, 1, 1, 1, 4);
    }

    serialGrid->addWidget(label_serialPort, 0, 0);
    serialGrid->addWidget(comboBox_serialPort, 0, 1);
    if (terminal) {
        serialGrid->addWidget(label_speed, 0, 3);
        serialGrid->addWidget(comboBox_speed, 0, 4);
    } else {
        serialGrid->addWidget(pushButton_updatePorts, 0, 3);
    }
    serialGrid->addWidget(label_serialAddress, 1, 0);
    serialGrid->addWidget(networkMode ? static_cast<QWidget*>(lineEdit_serialNetwork) : spinBox_serialAddress,
                          1, 1);
    // A column span of -1 stretches Search to the grid's right edge.
    serialGrid->addWidget(pushButton_searchSerial, 1, 3, 1, -1);
    serialGrid->setColumnMinimumWidth(2, 30);
    serialGrid->setColumnMinimumWidth(4, 0);

    gpibGrid->addWidget(label_gpibType, 0, 0);
    gpibGrid->addWidget(comboBox_gpibType, 0, 1);
    gpibGrid->addWidget(label_gpibName, 0, 3);
    gpibGrid->addWidget(lineEdit_gpibName, 0, 4);
    gpibGrid->addWidget(label_gpibAddress, 1, 0);
    gpibGrid->addWidget(networkMode ? static_cast<QWidget*>(lineEdit_gpibNetwork) : spinBox_gpibAddress, 1,
                        1);
    gpibGrid->addWidget(pushButton_searchGpib, 1, 3, 1, 4);
    gpibGrid->setColumnMinimumWidth(2, 30);
    gpibGrid->setColumnMinimumWidth(5, 0);

    visaGrid->addWidget(label_visa, 0, 0);
    visaGrid->addWidget(lineEdit_visaName, 1, 0);
    visaGrid->addWidget(pushButton_searchVisa, 1, 1);
}

// ---------------------------------------------------------------------------------------------
// Port-type buttons

void ConnectWidget::fallBackFromPage(int page)
{
    if (portStack->currentIndex() == page) setTCP();
}

void ConnectWidget::fallBackFromUsbTmc()
{
    // USB-TMC is tracked by its radio button, since Page has no entry for it.
    if (radioButton_usbTmc->isChecked()) setTCP();
}

void ConnectWidget::hidePortTypeButtons()
{
    for (QRadioButton* b :
         {radioButton_tcp, radioButton_serial, radioButton_gpib, radioButton_visa, radioButton_usbTmc})
        b->hide();
}

// Selects TCP before hiding every type button.
void ConnectWidget::setTcpOnly()
{
    setTCP();
    hidePortTypeButtons();
}

void ConnectWidget::setComOnly()
{
    setCOM();
    hidePortTypeButtons();
}

void ConnectWidget::setGpibOnly()
{
    setGPIB();
    hidePortTypeButtons();
}

void ConnectWidget::setUsbTmcOnly()
{
    hidePortTypeButtons();
    setUsbTmc();
}

void ConnectWidget::setTcpComOnly()
{
    radioButton_visa->hide();
    fallBackFromPage(VisaPage);
    radioButton_usbTmc->hide();
    fallBackFromUsbTmc();
    radioButton_gpib->hide();
    fallBackFromPage(GpibPage);
    // TCP and serial are shown even if an earlier call hid them.
    radioButton_tcp->show();
    radioButton_serial->show();
}

void ConnectWidget::setTcpComGpibOnly()
{
    radioButton_visa->hide();
    fallBackFromPage(VisaPage);
    radioButton_usbTmc->hide();
    fallBackFromUsbTmc();
    radioButton_tcp->show();
    radioButton_serial->show();
    radioButton_gpib->show();
}

// Showing the button again does not select GPIB.
void ConnectWidget::setGpibVisible(bool visible)
{
    radioButton_gpib->setVisible(visible);
    if (!visible) fallBackFromPage(GpibPage);
}

void ConnectWidget::setVisaVisible(bool visible)
{
    radioButton_visa->setVisible(visible);
    if (!visible) fallBackFromPage(VisaPage);
}

void ConnectWidget::setUsbTmcVisible(bool visible)
{
    radioButton_usbTmc->setVisible(visible);
    if (!visible) fallBackFromUsbTmc();
}
