#pragma once

// Pieces shared by the module flows (boot to loader, CPU and FPGA programming, START).

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QWidget>

#include "shownprogress.h"

#include <optional>
#include <utility>
#include <vector>

class QIODevice;

namespace slotload {

// The code of the module in `slot` from a module list answer ("2,512;5,300"): the second field of
// the entry whose first field is exactly that slot; nullopt when the list has no such entry.
std::optional<QString> moduleCodeInSlot(const QString& moduleList, int slot);

// The status text that opens every refusal of a program or core file.
inline const QString hexFileError = QStringLiteral("Intel Hex file error ...\n\n");

// What is wrong with a program or core file as the loading loops send it, in words for the status
// pane and the log ("Line 19: the checksum is wrong."); nullopt for a file to send. Every line up to
// the first that holds the end record ":00000001FF" (that one included), without its line end, must
// be empty or one well-formed Intel-HEX record: ":" and an even number of hexadecimal digits, its
// length byte equal to its number of data bytes, its checksum right, its type 00 to 05, and an end
// record written ":00000001FF". Lines after the end record are not looked at. Lines are counted
// from 1. Leaves the device at its start.
std::optional<QString> hexFileFault(QIODevice* device);

// Poll period of the crash-state waits: 15 ms on the GPIB links (port names holding "PIB"), else 10.
int pollPeriodFor(const QString& portName);

// A decimal number as a loader parameter: sign, digits, point, exponent ("-3.5e-2", "12", ".5").
bool isDecimalNumber(const QString& text);

// The progress dialog of the programming flows, 500 wide and as high as its label's lines need.
// While it has no cancel button, neither the title bar's close nor Escape take it away from the run
// it shows.
class LoadProgressDialog : public QProgressDialog {
public:
    static constexpr int width = 500;

    LoadProgressDialog(const QString& label, const QString& cancelText, int maximum, QWidget* parent);
    void removeCancelButton();
    bool hasCancelButton() const { return cancellable; }

    // The label's text, the dialog grown to its lines.
    void showLabelText(const QString& text);
    // A line position: the bar takes it when it shows it differently (and the dialog then lets the
    // event loop run, so an Abort pressed there stops the run at that line), and paints at most
    // once a frame.
    void showValue(int value);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool cancellable = true;
    ovelto::PacedProgress bar;
};

// While a boot or START run goes on: the controls that would start something else or change what the
// run works on are disabled, the table offers no menu and the window does not close. Everything
// comes back as it was at the end.
class BusyControls : public QObject {
public:
    BusyControls(QWidget* window, std::initializer_list<QWidget*> controls, QWidget* table);
    ~BusyControls() override;
    BusyControls(const BusyControls&) = delete;
    BusyControls& operator=(const BusyControls&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window;
    std::vector<std::pair<QPointer<QWidget>, bool>> widgets;
    QPointer<QWidget> table;
    Qt::ContextMenuPolicy tablePolicy = Qt::DefaultContextMenu;
};

} // namespace slotload
