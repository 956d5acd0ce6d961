/*
 * Checks Intel-HEX program files line by line before they are sent, reads module codes from a
 * module-list answer, and holds small helpers and widgets the loading flows share. hexFileFault
 * feeds each non-empty line to recordFault, which runs it through the hex reader with a LineRecord
 * as its client and then compares what the reader reported with the line's own size.
 * LoadProgressDialog and BusyControls change how widgets behave while a run lasts. BusyControls
 * undoes its changes in its destructor, so it must live exactly as long as the run.
 */
#include "flowsupport.h"

#include "ihex.h"

#include <QCloseEvent>
#include <QIODevice>
#include <QKeyEvent>
#include <QProgressBar>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>

namespace slotload {

std::optional<QString> moduleCodeInSlot(const QString& moduleList, int slot)
{
    // The slot is compared as text. Slot 5 matches "5" or " 5 " after trimming, but not "05".
    const QString slotText = QString::number(slot);
    for (const QString& entry : moduleList.split(QLatin1Char(';'))) {
        const QStringList fields = entry.split(QLatin1Char(','));
        // Entries without a comma, such as the empty one after a trailing ';', are skipped. With
        // "2,512;5,300" and slot 5, the second entry gives "300".
        if (fields.size() < 2) continue;
        if (fields[0].trimmed() == slotText) return fields[1].trimmed();
    }
    return std::nullopt;
}

namespace {

// The only end record accepted. hexFileFault stops at the first line containing it, and
// recordFault refuses any other spelling of an end record, such as lowercase digits.
constexpr char endRecord[] = ":00000001FF";

// The reader's client while one line of a file is checked: what it made of the line's record.
struct LineRecord : HexRecordState {
    // Both fields stay 0 unless the reader calls back; recordFault reads them after hexReadEnd.
    unsigned type = 0;
    unsigned checksumError = 0;
};

bool takeLineRecord(HexRecordState& state, unsigned type, unsigned checksumError)
{
    // The cast holds only because recordFault installs these callbacks on a LineRecord and on
    // nothing else.
    auto& line = static_cast<LineRecord&>(state);
    line.type = type;
    line.checksumError = checksumError;
    return true;
}

void takeUnknownType(HexRecordState& state, unsigned type)
{
    // Keeps the type so that recordFault can name an unknown type in its message.
    static_cast<LineRecord&>(state).type = type;
}

bool isRecordText(const QByteArray& line)
{
    // An odd size means ':' plus an even count of digits. For example, ":00000001FF" has 11
    // characters.
    if (!line.startsWith(':') || line.size() % 2 == 0) return false;
    // The uchar cast keeps negative char values away from std::isxdigit. Lowercase digits pass
    // here.
    return std::all_of(line.begin() + 1, line.end(), [](char c) { return std::isxdigit(uchar(c)); });
}

// What is wrong with one line that is not empty; nullopt for a well-formed record.
std::optional<QString> recordFault(const QByteArray& line)
{
    if (!isRecordText(line))
        return QStringLiteral("not a record (':' and an even number of hexadecimal digits).");
    // Length, address, type and checksum take five bytes; the data bytes are the rest.
    const int bytes = int(line.size() - 1) / 2;
    // ":00000001FF" holds exactly 5 bytes, the smallest record. A shorter line is refused before
    // the reader sees it.
    if (bytes < 5)
        return QStringLiteral("the record is too short for its length, address, type and checksum.");

    LineRecord record;
    record.dataRead = takeLineRecord;
    record.unknownTypeRead = takeUnknownType;
    // The whole line is fed between begin and end, so the callbacks report on this line only.
    hexReadBegin(record);
    hexReadBytes(record, line.constData(), long(line.size()));
    hexReadEnd(record);
    if (record.type > HexStartLinearAddress)
        return QStringLiteral("record type %1 is unknown.")
            .arg(QString::number(record.type, 16).toUpper().rightJustified(2, QLatin1Char('0')));
    // For example, a length byte of 02 on a line of 8 bytes gives "the length byte says 2 data
    // bytes, the record holds 3."
    if (record.lineLength != bytes - 5)
        return QStringLiteral("the length byte says %1 data bytes, the record holds %2.")
            .arg(record.lineLength)
            .arg(bytes - 5);
    if (record.checksumError != 0) return QStringLiteral("the checksum is wrong.");
    if (record.type == HexEndOfFile && line != endRecord)
        return QStringLiteral("an end record other than ':00000001FF'.");
    return std::nullopt;
}

} // namespace

std::optional<QString> hexFileFault(QIODevice* device)
{
    if (!device || !device->isReadable() || !device->seek(0))
        return QStringLiteral("The file cannot be read.");
    if (device->atEnd()) return QStringLiteral("The file is empty.");
    // Starts out as a fault, so a file that ends before any end record is refused with this text.
    std::optional<QString> fault = QStringLiteral("The file has no end record.");
    // number counts every line, empty ones included, so the message names the line an editor
    // shows.
    for (int number = 1; !device->atEnd(); ++number) {
        QByteArray line = device->readLine();
        // Strips CR and LF, so files with either line-end style read alike.
        line.removeIf([](char c) { return c == '\n' || c == '\r'; });
        if (line.isEmpty()) continue;
        if (const std::optional<QString> bad = recordFault(line)) {
            fault = QStringLiteral("Line %1: ").arg(number) + *bad;
            break;
        }
        // The line has already passed recordFault, so containing the end record means it is that
        // record. Later lines are never read.
        if (line.contains(endRecord)) {
            fault.reset();
            break;
        }
    }
    // Rewound on every path past the first check, so the loading loops read from the first line.
    device->seek(0);
    return fault;
}

int pollPeriodFor(const QString& portName)
{
    // For example, "gpib0" gives 15 (the match ignores case) and "COM3" gives 10.
    return portName.contains(QLatin1String("PIB"), Qt::CaseInsensitive) ? 15 : 10;
}

bool isDecimalNumber(const QString& text)
{
    // Accepts "12", "12.", ".5" and "-3.5e-2", and refuses "", "." and "1e". The pattern is
    // compiled once, on the first call.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    return number.match(text).hasMatch();
}

// ---- LoadProgressDialog ----

LoadProgressDialog::LoadProgressDialog(const QString& label, const QString& cancelText, int maximum,
                                       QWidget* parent)
    : QProgressDialog(label, cancelText, 0, maximum, parent),
      bar(findChild<QProgressBar*>(), [this](int value) { setValue(value); })
{
    // Qt's default empties the bar at its maximum and forgets a pending cancel.
    setAutoReset(false);
    // Without this, the dialog would hide itself once the bar reaches its maximum.
    setAutoClose(false);
    // The label is wrapped to the fixed width of 500, and the dialog is sized to its lines.
    ovelto::setLabelTextFitted(this, label, width);
}

void LoadProgressDialog::showLabelText(const QString& text)
{
    ovelto::setLabelTextFitted(this, text, width);
}

void LoadProgressDialog::showValue(int value)
{
    // Goes through the paced bar, which reaches setValue through the callback given in the
    // constructor.
    bar.show(value);
}

void LoadProgressDialog::removeCancelButton()
{
    setCancelButton(nullptr);
    // From here on, closeEvent and keyPressEvent refuse the user's ways of closing.
    cancellable = false;
}

void LoadProgressDialog::closeEvent(QCloseEvent* event)
{
    // The flows close it themselves when a wait gives up; only the user's close is refused.
    if (!cancellable && event->spontaneous()) {
        // spontaneous() is true for a close that comes from the window system. A close() called by
        // the code still passes.
        event->ignore();
        return;
    }
    QProgressDialog::closeEvent(event);
}

void LoadProgressDialog::keyPressEvent(QKeyEvent* event)
{
    if (!cancellable && event->key() == Qt::Key_Escape) {
        // Accepted here so that Escape never reaches QDialog, which would reject and close the
        // dialog.
        event->accept();
        return;
    }
    QProgressDialog::keyPressEvent(event);
}

// ---- BusyControls ----

BusyControls::BusyControls(QWidget* windowWidget, std::initializer_list<QWidget*> controls,
                           QWidget* tableWidget)
    : window(windowWidget), table(tableWidget)
{
    for (QWidget* widget : controls) {
        // Each control's enabled state is saved before it is disabled, so the destructor leaves an
        // already disabled control disabled. Every control must be non-null.
        widgets.emplace_back(widget, widget->isEnabled());
        widget->setEnabled(false);
    }
    if (table) {
        tablePolicy = table->contextMenuPolicy();
        table->setContextMenuPolicy(Qt::NoContextMenu);
    }
    // A null window is allowed; closing is then not blocked.
    if (window) window->installEventFilter(this);
}

BusyControls::~BusyControls()
{
    if (window) window->removeEventFilter(this);
    // A QPointer turns null when its widget is deleted during the run, and such entries are
    // skipped.
    for (auto& [widget, enabled] : widgets)
        if (widget) widget->setEnabled(enabled);
    if (table) table->setContextMenuPolicy(tablePolicy);
}

bool BusyControls::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window && event->type() == QEvent::Close) {
        // Ignoring the event and returning true stops the window from closing, whoever asked for
        // it.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace slotload
