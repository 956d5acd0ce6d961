/*
 * A spin box that shows and reads its values as upper-case hexadecimal within 0x01..0xFE. Its
 * validate step strips a "0x" prefix and surrounding spaces, and keeps the cursor in range.
 */
#include "serialspinbox.h"

namespace {
constexpr int lowestAddress = 0x01;
constexpr int highestAddress = 0xFE;
} // namespace

SerialSpinBox::SerialSpinBox(QWidget* parent) : QSpinBox(parent)
{
    setRange(lowestAddress, highestAddress);
}

SerialSpinBox::~SerialSpinBox() = default;

void SerialSpinBox::setText(const QString& text)
{
    // setValue clamps to the range, so "FF" becomes 0xFE.
    setValue(text.toInt(nullptr, 16));
}

QString SerialSpinBox::textFromValue(int value) const
{
    return QString::number(value, 16).toUpper();
}

int SerialSpinBox::valueFromText(const QString& text) const
{
    return text.toInt(nullptr, 16);
}

QValidator::State SerialSpinBox::validate(QString& text, int& pos) const
{
    QString copy = text;
    int removedBeforeCursor = 0;
    if (copy.startsWith(QLatin1String("0x"))) {
        copy.remove(0, 2);
        // Only the prefix characters before the cursor shift it, so "0x1A" with the cursor at 4
        // becomes "1A" with the cursor at 2.
        removedBeforeCursor += qMin(pos, 2);
    }
    const qsizetype lengthBeforeTrim = copy.size();
    copy = copy.trimmed();
    const int trimmed = int(lengthBeforeTrim - copy.size());
    // Empty text is Intermediate, so the user can clear the box before typing.
    if (copy.isEmpty()) return QValidator::Intermediate;

    text = copy.toUpper();
    pos = qBound(0, pos - removedBeforeCursor - trimmed, int(text.size()));

    bool ok = false;
    const uint value = copy.toUInt(&ok, 16);
    // For example, "FF" (255) is above 0xFE and "0" is below 0x01, so both are Invalid.
    if (ok && value >= uint(lowestAddress) && value <= uint(highestAddress)) return QValidator::Acceptable;
    return QValidator::Invalid;
}
