#include "flowsupport.h"

#include <QCloseEvent>
#include <QIODevice>
#include <QKeyEvent>
#include <QProgressBar>
#include <QRegularExpression>

namespace slotload {

std::optional<QString> moduleCodeInSlot(const QString& moduleList, int slot)
{
    const QString slotText = QString::number(slot);
    for (const QString& entry : moduleList.split(QLatin1Char(';'))) {
        const QStringList fields = entry.split(QLatin1Char(','));
        if (fields.size() < 2) continue;
        if (fields[0].trimmed() == slotText) return fields[1].trimmed();
    }
    return std::nullopt;
}

bool isSendableHexFile(QIODevice* device)
{
    if (!device || !device->isReadable() || !device->seek(0)) return false;
    static const QRegularExpression record(QStringLiteral("^(:[0-9A-Fa-f]*)?$"));
    bool ended = false;
    while (!ended && !device->atEnd()) {
        QString line = QString::fromLatin1(device->readLine());
        line.remove(QLatin1Char('\n'));
        line.remove(QLatin1Char('\r'));
        if (!record.match(line).hasMatch()) break;
        ended = line.contains(QLatin1String(":00000001FF"));
    }
    device->seek(0);
    return ended;
}

int pollPeriodFor(const QString& portName)
{
    return portName.contains(QLatin1String("PIB"), Qt::CaseInsensitive) ? 15 : 10;
}

bool isDecimalNumber(const QString& text)
{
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
    setAutoClose(false);
    ovelto::setLabelTextFitted(this, label, width);
}

void LoadProgressDialog::showLabelText(const QString& text)
{
    ovelto::setLabelTextFitted(this, text, width);
}

void LoadProgressDialog::showValue(int value)
{
    bar.show(value);
}

void LoadProgressDialog::removeCancelButton()
{
    setCancelButton(nullptr);
    cancellable = false;
}

void LoadProgressDialog::closeEvent(QCloseEvent* event)
{
    // The flows close it themselves when a wait gives up; only the user's close is refused.
    if (!cancellable && event->spontaneous()) {
        event->ignore();
        return;
    }
    QProgressDialog::closeEvent(event);
}

void LoadProgressDialog::keyPressEvent(QKeyEvent* event)
{
    if (!cancellable && event->key() == Qt::Key_Escape) {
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
        widgets.emplace_back(widget, widget->isEnabled());
        widget->setEnabled(false);
    }
    if (table) {
        tablePolicy = table->contextMenuPolicy();
        table->setContextMenuPolicy(Qt::NoContextMenu);
    }
    if (window) window->installEventFilter(this);
}

BusyControls::~BusyControls()
{
    if (window) window->removeEventFilter(this);
    for (auto& [widget, enabled] : widgets)
        if (widget) widget->setEnabled(enabled);
    if (table) table->setContextMenuPolicy(tablePolicy);
}

bool BusyControls::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window && event->type() == QEvent::Close) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace slotload
