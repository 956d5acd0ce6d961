/*
 * Text rules with no window behind them. They cut CPU card names out of unit answers, pick the
 * card numbers a program file suits, and shape addresses and configuration file names. They also
 * split configuration file content into commands and read error codes from unit answers.
 */
#include "unitrules.h"

#include <QRegularExpression>

namespace vexoload {

QString cpuCardText(const QString& answer)
{
    qsizetype at = answer.indexOf(QLatin1String("KX"));
    // "CPU KX7181A rev" gives "KX7181". mid() stops at the end of the text, so a short answer such
    // as "KX71" stays "KX71".
    if (at >= 0) return answer.mid(at, 6);
    at = answer.indexOf(QLatin1String("KW"));
    if (at >= 0) return answer.mid(at, 7);
    return answer;
}

QStringList compatibleCards(const QString& programPath)
{
    // ".hex" is tested first and anywhere in the path, so "a.hex.h86" or a folder named "x.hex"
    // gives 718.
    if (programPath.contains(QLatin1String(".hex"), Qt::CaseInsensitive)) return {QStringLiteral("718")};
    if (programPath.contains(QLatin1String(".h86"), Qt::CaseInsensitive)) return {QStringLiteral("712")};
    return {QStringLiteral("719"), QStringLiteral("720")};
}

bool isCompatible(const QString& cpuCard, const QStringList& cards)
{
    for (const QString& card : cards)
        if (cpuCard.contains(card)) return true;
    return false;
}

QString cleanCellText(const QString& text)
{
    QString cleaned = text.simplified();
    cleaned.remove(QLatin1Char('"'));
    return cleaned;
}

QString lastAddressField(const QString& address)
{
    return address.section(QLatin1Char('.'), -1);
}

QString completeTcpAddress(const QString& base, const QString& lastField)
{
    return base.section(QLatin1Char('.'), 0, 2) + QLatin1Char('.') + lastField;
}

QString configBaseName(const QString& portName, const QString& address)
{
    QString port = portName;
    QString unit = address;
    // replace() changes its object in place, which is why both arguments are copied first. For
    // example, port "A:B" and address "x::y/z" give "A_B_x.y_z".
    QString name = port.replace(QLatin1Char(':'), QLatin1Char('_')) + QLatin1Char('_') +
                   unit.replace(QLatin1String("::"), QLatin1String("."));
    return name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

QStringList splitConfigLines(const QByteArray& content)
{
    qsizetype end = content.indexOf('\0');
    QString text = QString::fromLatin1(end < 0 ? content : content.left(end));
    static const QRegularExpression lineEnds(QStringLiteral("(\\r\\n)|(\\n\\r)|\\r|\\n"));
    return text.split(lineEnds, Qt::SkipEmptyParts);
}

int errorCode(const QString& answer)
{
    qsizetype comma = answer.indexOf(QLatin1Char(','));
    bool ok = false;
    // "-350,\"Queue overflow\"" gives -350. Text with no number before the comma gives 0, the same
    // value as a real code 0.
    int code = (comma < 0 ? answer : answer.left(comma)).trimmed().toInt(&ok, 10);
    return ok ? code : 0;
}

} // namespace vexoload
