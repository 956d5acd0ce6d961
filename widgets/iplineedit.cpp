/*
 * A line edit held to four dot-separated numbers 0..255 by both a regular-expression validator and
 * an input mask; ip and setIp only pass the text through.
 */
#include "iplineedit.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

IpLineEdit::IpLineEdit(QWidget* parent) : QLineEdit(parent)
{
    // The alternatives cover 0..199 (with optional leading digits), 200..249 and 250..255.
    const QString octet = QStringLiteral("(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])");
    const QString pattern =
        QStringLiteral("^") + octet + "\\." + octet + "\\." + octet + "\\." + octet + QStringLiteral("$");
    setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), this));
    setInputMask(QStringLiteral("009.009.009.009"));
}

IpLineEdit::~IpLineEdit() = default;

void IpLineEdit::setIp(const QString& text)
{
    setText(text);
}

QString IpLineEdit::ip() const
{
    return text();
}
