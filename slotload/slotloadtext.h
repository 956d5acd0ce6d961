#pragma once

#include <QString>

#include <climits>
#include <optional>

namespace slotload {

// The decimal number at the start of a unit's answer: optional blanks and sign, then digits
// (reading stops at the first other character); nullopt when there are no digits. Values beyond
// the int range are clamped.
inline std::optional<int> leadingNumber(const QString& answer)
{
    int i = 0;
    while (i < answer.size() && answer[i].isSpace())
        ++i;
    bool negative = false;
    if (i < answer.size() && (answer[i] == QLatin1Char('+') || answer[i] == QLatin1Char('-'))) {
        negative = answer[i] == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    bool digits = false;
    for (; i < answer.size() && answer[i] >= QLatin1Char('0') && answer[i] <= QLatin1Char('9'); ++i) {
        digits = true;
        if (value <= INT_MAX) value = value * 10 + (answer[i].unicode() - '0');
    }
    if (!digits) return std::nullopt;
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

// As leadingNumber, with 0 when there are no digits.
inline int leadingInt(const QString& answer)
{
    return leadingNumber(answer).value_or(0);
}

} // namespace slotload
