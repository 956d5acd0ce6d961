// The connection settings of ConnectWidget and the serial port list.
#include "connectwidget.h"

#include "serialspinbox.h"

#include <platform/serialdevice.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>

namespace {
// Used when the group has no IP key.
const QString defaultIp = QStringLiteral("192.168.150.123");
}

// Turning this off only records the flag.
void ConnectWidget::setUseSettings(bool on)
{
    useSettings = on;
    if (on) loadSettings();
}

// These setters do not reload; setSettings or loadSettings must follow.
void ConnectWidget::setSettingsGroup(const QString& group)
{
    settingsGroup = group;
    useSettings = true;
}

void ConnectWidget::setSettingsFile(const QString& file)
{
    settingsFile = file;
    useSettings = true;
}

void ConnectWidget::setSettings(const QString& file, const QString& group)
{
    settingsFile = file;
    settingsGroup = group;
    useSettings = true;
    loadSettings();
}

QString ConnectWidget::settingsFilePath() const
{
    // An explicit file takes precedence over the default path.
    if (!settingsFile.isEmpty()) return settingsFile;
    // Each program sets its application name, so each has a data folder and a file of its own.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/conf.ini");
}

void ConnectWidget::loadSettings()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(settingsGroup);

    setIp(settings.value(QStringLiteral("IP"), defaultIp).toString());
    // The list is refilled with the ports present now before the saved port is selected.
    comboBox_serialPort->clear();
    comboBox_serialPort->addItems(availableComPorts());
    selectSerialPort(settings.value(QStringLiteral("rsPort"), QStringLiteral("COM1")).toString());
    spinBox_serialAddress->setValue(settings.value(QStringLiteral("rsAddress"), 18).toInt());
    selectSpeed(settings.value(QStringLiteral("rsSpeed"), QStringLiteral("56000")).toString());
    openPortAction->setChecked(settings.value(QStringLiteral("rsOpen"), false).toBool());
    lineEdit_gpibName->setText(
        settings.value(QStringLiteral("gpibName"), QStringLiteral("GPIB0")).toString());
    spinBox_gpibAddress->setValue(settings.value(QStringLiteral("gpibAddress"), QStringLiteral("5")).toInt());
    // Only an exact match of the stored type text selects index 1; any other value selects index
    // 0. saveSettings stores the combo's text, so a round trip depends on that text.
    const bool ni = settings.value(QStringLiteral("gpibType"), QStringLiteral("Agilent")).toString() ==
                    QLatin1String("NI");
    comboBox_gpibType->setCurrentIndex(ni ? 1 : 0);
    lineEdit_visaName->setText(settings.value(QStringLiteral("visaName"), QString()).toString());

    // The substring tests run in order, and any value that matches none of them selects GPIB.
    const QString portKind = settings.value(QStringLiteral("port"), QStringLiteral("TCP")).toString();
    if (portKind.contains(QLatin1String("TCP")))
        setTCP();
    else if (portKind.contains(QLatin1String("COM")))
        setCOM();
    else if (portKind.contains(QLatin1String("VISA")))
        setVisa();
    else if (portKind.contains(QLatin1String("USB")))
        setUsbTmc();
    else
        setGPIB();

    // The network lists are read after the port type has been set.
    lineEdit_tcpNetwork->setText(settings.value(QStringLiteral("tcpNetwork"), QString()).toString());
    lineEdit_serialNetwork->setText(settings.value(QStringLiteral("comNetwork"), QString()).toString());
    lineEdit_gpibNetwork->setText(settings.value(QStringLiteral("gpibNetwork"), QString()).toString());
    settings.endGroup();
}

void ConnectWidget::saveSettings()
{
    // GPIB is saved when no other type's button is checked.
    QString portKind = QStringLiteral("GPIB");
    if (radioButton_serial->isChecked())
        portKind = QStringLiteral("COM");
    else if (radioButton_tcp->isChecked())
        portKind = QStringLiteral("TCP");
    else if (radioButton_visa->isChecked())
        portKind = QStringLiteral("VISA");
    else if (radioButton_usbTmc->isChecked())
        portKind = QStringLiteral("USBTMC");

    // The same file and group that loadSettings reads.
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(settingsGroup);
    settings.setValue(QStringLiteral("rsPort"), comboBox_serialPort->currentText());
    settings.setValue(QStringLiteral("rsAddress"), spinBox_serialAddress->value());
    settings.setValue(QStringLiteral("gpibType"), comboBox_gpibType->currentText());
    settings.setValue(QStringLiteral("gpibAddress"), spinBox_gpibAddress->value());
    settings.setValue(QStringLiteral("gpibName"), lineEdit_gpibName->text());
    settings.setValue(QStringLiteral("visaName"), lineEdit_visaName->text());
    settings.setValue(QStringLiteral("IP"), ipAddress());
    settings.setValue(QStringLiteral("rsSpeed"), comboBox_speed->currentText());
    settings.setValue(QStringLiteral("rsOpen"), openPortAction->isChecked());
    settings.setValue(QStringLiteral("tcpNetwork"), lineEdit_tcpNetwork->text());
    settings.setValue(QStringLiteral("comNetwork"), lineEdit_serialNetwork->text());
    settings.setValue(QStringLiteral("gpibNetwork"), lineEdit_gpibNetwork->text());
    settings.setValue(QStringLiteral("port"), portKind);
    settings.endGroup();
}

QStringList ConnectWidget::availableComPorts()
{
    QStringList ports;
    // Lists only ports present at the moment of the call.
    for (const std::string& name : ovelto::platform::presentComPortNames())
        ports << QString::fromStdString(name);
    // Plain string order, as the port list has always been shown: COM10 comes before COM2.
    ports.sort();
    return ports;
}
