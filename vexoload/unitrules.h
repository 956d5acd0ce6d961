#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The text rules of the unit table and of the configuration files, free of any window.
namespace vexoload {

// The "CPU Card" cell from the answer to "syst:cpu ?": 6 characters from the first "KX", else
// 7 from the first "KW", else the whole answer (letter case respected).
QString cpuCardText(const QString& answer);

// The card numbers that can take the program file at this path (tested on the whole path,
// without regard to letter case): ".hex" gives 718, ".h86" 712, anything else 719 and 720.
QStringList compatibleCards(const QString& programPath);

// Whether a "CPU Card" cell names one of the cards (letter case respected).
bool isCompatible(const QString& cpuCard, const QStringList& cards);

// A unit table cell as it is stored: white space simplified, double quotes removed.
QString cleanCellText(const QString& text);

// The last dot-separated field of an IPv4 address ("192.168.150.123" gives "123").
QString lastAddressField(const QString& address);

// A full IPv4 address from the first three fields of base and the last field kept in a cell.
QString completeTcpAddress(const QString& base, const QString& lastField);

// The base name of a unit's automatic configuration file: the port name with ":" made "_", "_",
// the address with "::" made "."; a "/" (VISA resource names may hold one) becomes "_" so that the
// name never leads out of the folder.
QString configBaseName(const QString& portName, const QString& address);

// The commands of a configuration file: the bytes up to the first zero byte as Latin-1 text, cut at
// every CR LF, LF CR, CR or LF, empty pieces dropped.
QStringList splitConfigLines(const QByteArray& content);

// The error code of a unit's error answer: the decimal number before the first "," (the whole
// answer when there is none); 0 when it is no number.
int errorCode(const QString& answer);

} // namespace vexoload
