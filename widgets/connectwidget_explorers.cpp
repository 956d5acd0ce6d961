// The unit explorers behind the "Search" buttons: each scans one kind of link on the GUI thread
// under an application-modal progress dialog and offers what answered in a found-units dialog.
#include "connectwidget.h"

#include "foundsunitscheckbox.h"
#include "foundsunitscombobox.h"
#include "serialspinbox.h"

#include <exceptions.h>
#include <portfactory.h>
#include <tcp.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>

#include <memory>
#include <mutex>

namespace {

// The TCP port that every host probe connects to.
constexpr int instrumentTcpPort = 5025;
// Probe time-outs, set on the TCP object and on the serial port before their scan loops start.
constexpr int tcpProbeTimeOut = 20;
constexpr int serialProbeTimeOut = 50;
// Thrown to leave a scan when the user cancels; isAbort recognises its text, so no error box
// follows.
const char* const abortedText = "Aborted !";

// The scan's progress dialog: shown at once, closed and deleted on every way out of the scan.
class ScanProgress {
public:
    // The dialog is application-modal, has no context-help button and is shown before the first
    // probe.
    ScanProgress(QWidget* parent, const QString& label, const QString& cancelText, int minimum, int maximum)
        : dialog(new QProgressDialog(label, cancelText, minimum, maximum, parent))
    {
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
        dialog->show();
    }
    // Closing here covers early returns and exceptions that skip the explicit finish().
    ~ScanProgress() { finish(); }

    // Not copyable, because a copy would close and delete the same dialog a second time.
    ScanProgress(const ScanProgress&) = delete;
    ScanProgress& operator=(const ScanProgress&) = delete;

    // Shows the probe about to run and lets the event loop see a click on "Abort".
    void step(int value)
    {
        // The scan runs on the GUI thread. Without processEvents the dialog would not repaint, and
        // a click on Abort would never reach wasCanceled().
        dialog->setValue(value);
        QCoreApplication::processEvents();
    }
    // After finish() this reports false, since no dialog is left.
    bool canceled() const { return dialog && dialog->wasCanceled(); }
    QProgressDialog* get() const { return dialog.get(); }

    // Can be called more than once: the calls after the first find no dialog and return.
    void finish()
    {
        if (!dialog) return;
        dialog->close();
        dialog.reset();
    }

private:
    // reset() deletes the dialog even though it also has a Qt parent; deleting it takes it off the
    // parent's children.
    std::unique_ptr<QProgressDialog> dialog;
};

void warn(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void fail(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

// Matches on message text, so any exception whose text contains "Aborted" is treated as a cancel.
bool isAbort(const std::exception& failure)
{
    return QString::fromLocal8Bit(failure.what()).contains(QLatin1String("Aborted"));
}

const QString noUnitText = QStringLiteral("No unit connected !");

// What every explorer but the VISA one does with the units found: a warning when there are none
// (unless the user aborted), else the single-unit dialog wired by selectOne, or in network mode the
// check-box dialog that fills the page's list edit.
template <typename SelectOne>
void offerUnits(QWidget* widget, bool networkMode, const QString& title, const QStringList& found,
                bool aborted, SelectOne selectOne, QLineEdit* listEdit)
{
    // Nothing was found: warn, unless the user aborted the scan.
    if (found.isEmpty()) {
        if (!aborted) warn(widget, title, noUnitText);
        return;
    }
    if (!networkMode) {
        // selectOne connects the dialog's pick to the page's field before exec(), so the choice
        // lands there.
        FoundsUnitsComboBox dialog(widget);
        dialog.addItems(found);
        selectOne(dialog);
        dialog.exec();
    } else {
        // The check-box dialog's selection text replaces the whole list edit.
        FoundsUnitsCheckBox dialog(found, widget);
        QObject::connect(&dialog, &FoundsUnitsCheckBox::itemsSelected, listEdit, &QLineEdit::setText);
        dialog.exec();
    }
}

} // namespace

// Probes hosts 2 to 254 of the subnet given by the first three octets and records each host number
// that accepts a connection.
void ConnectWidget::searchTcpNetwork()
{
    const QString title = tr("TCP Port Explorer");
    ovelto::Tcp tcp(instrumentTcpPort);
    tcp.setTimeOut(tcpProbeTimeOut);

    ScanProgress progress(this, tr("Searching connected units..."), tr("Abort"), 1, 254);
    QStringList found;
    bool aborted = false;
    // The button stays disabled for the whole scan, since processEvents keeps delivering events.
    pushButton_searchTcp->setEnabled(false);

    const QString network =
        spinBox_ip[0]->text() + '.' + spinBox_ip[1]->text() + '.' + spinBox_ip[2]->text() + '.';
    try {
        for (int host = 2; host <= 254; ++host) {
            progress.step(host);
            if (progress.canceled()) {
                aborted = true;
                // Throwing leaves both loops for the outer catch. Because aborted is set, the
                // hosts found so far are still offered without a warning.
                throw ovelto::ovCommExcept(0, abortedText);
            }
            const QByteArray address = (network + QString::number(host)).toLatin1();
            // Any failure of a single probe only means no unit answered at that host.
            try {
                tcp.connect(address.constData());
                found << QString::number(host);
            } catch (...) {
            }
            // Disconnects after every probe, whether it answered or not.
            tcp.disconnect();
        }
    } catch (const ovelto::ovException& failure) {
        // The progress dialog is closed before the message box, so the modal progress dialog does
        // not cover it.
        progress.finish();
        if (!isAbort(failure)) fail(this, title, QString::fromLocal8Bit(failure.what()));
    } catch (...) {
    }
    progress.finish();
    pushButton_searchTcp->setEnabled(true);

    offerUnits(
        this, isNetworkMode(), title, found, aborted,
        [this](FoundsUnitsComboBox& dialog) {
            // In single mode the host picked becomes the fourth octet.
            connect(&dialog, qOverload<int>(&FoundsUnitsComboBox::unitSelected), spinBox_ip[3],
                    &QSpinBox::setValue);
        },
        lineEdit_tcpNetwork);
}

// Probes unit addresses 1 to 254 on the selected port at the chosen speed.
void ConnectWidget::searchSerialNetwork()
{
    const QString title = tr("Serial Port Explorer");
    ScanProgress progress(this, tr("Searching connected units..."), tr("Abort"), 0, 254);
    QStringList found;
    bool aborted = false;
    pushButton_searchSerial->setEnabled(false);

    try {
        ovelto::Port_ptr port = ovelto::getPort(comboBox_serialPort->currentText().toLatin1().constData());
        // Holds the port's recursive mutex for the whole scan, including the changes to speed and
        // time-out.
        std::unique_lock<std::recursive_mutex> lock(port->getMutex());
        const int timeOutBefore = port->getTimeOut();
        port->setBaudRate(comboBox_speed->currentText().toInt());
        port->setTimeOut(serialProbeTimeOut);
        for (int unit = 1; unit <= 254; ++unit) {
            progress.step(unit);
            if (progress.canceled()) {
                aborted = true;
                throw ovelto::ovCommExcept(0, abortedText);
            }
            // The address is sent as two upper-case hex digits, so unit 10 is sent as "0A" but
            // recorded as "A".
            const QByteArray address =
                QString::number(unit, 16).rightJustified(2, QLatin1Char('0')).toUpper().toLatin1();
            try {
                port->connect(address.constData());
            } catch (const ovelto::ovConnectExcept&) {
                continue;
            }
            found << QString::number(unit, 16).toUpper();
        }
        port->setTimeOut(timeOutBefore);
    } catch (const ovelto::ovException& failure) {
        progress.finish();
        if (!isAbort(failure)) fail(this, title, QString::fromLocal8Bit(failure.what()));
    } catch (...) {
    }
    progress.finish();
    pushButton_searchSerial->setEnabled(true);

    offerUnits(
        this, isNetworkMode(), title, found, aborted,
        [this](FoundsUnitsComboBox& dialog) {
            // In single mode the picked text goes to the serial address box.
            connect(&dialog, qOverload<const QString&>(&FoundsUnitsComboBox::unitSelected),
                    spinBox_serialAddress, &SerialSpinBox::setText);
        },
        lineEdit_serialNetwork);
}

// Probes GPIB addresses 1 to 30 on the named interface.
void ConnectWidget::searchGpibNetwork()
{
    const QString title = tr("GPIB Port Explorer");
    QString name = lineEdit_gpibName->text().simplified();
    // Unless the type text contains the tested letters (case ignored), ":AG" is appended to the
    // interface name.
    if (!comboBox_gpibType->currentText().contains(QLatin1String("NI"), Qt::CaseInsensitive))
        name += QStringLiteral(":AG");
    ovelto::Port_ptr port = ovelto::getPort(name.toLatin1().constData());

    ScanProgress progress(this, tr("Searching connected _items..."), tr("Abort"), 1, 30);
    QStringList found;
    pushButton_searchGpib->setEnabled(false);

    // Unlike the other scans, a cancel or a failure offers nothing, not even the units found so far.
    try {
        for (int unit = 1; unit <= 30; ++unit) {
            progress.step(unit);
            if (progress.canceled()) throw ovelto::ovCommExcept(0, abortedText);
            // A decimal address, for example "12".
            const QByteArray address = QByteArray::number(unit);
            try {
                port->connect(address.constData());
                found << QString::number(unit);
                // Disconnects on both paths, so the next address starts with the port closed.
                port->disconnect();
            } catch (const ovelto::ovConnectExcept&) {
                port->disconnect();
            }
        }
        progress.finish();

        // aborted is passed as false, since this point is reached only when the loop runs to its
        // end.
        offerUnits(
            this, isNetworkMode(), title, found, false,
            [this](FoundsUnitsComboBox& dialog) {
                connect(&dialog, qOverload<int>(&FoundsUnitsComboBox::unitSelected), spinBox_gpibAddress,
                        &QSpinBox::setValue);
            },
            lineEdit_gpibNetwork);
    } catch (const ovelto::ovException& failure) {
        progress.finish();
        if (!isAbort(failure)) fail(this, title, QString::fromLocal8Bit(failure.what()));
    } catch (...) {
    }
    progress.finish();
    pushButton_searchGpib->setEnabled(true);
}
