#pragma once

// Lines the simulated chassis and the stand-in libraries record (std::string) as a QStringList, for
// QCOMPARE against the lists a test expects.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

inline QStringList toQStringList(const std::vector<std::string>& lines)
{
    QStringList list;
    for (const std::string& line : lines)
        list << QString::fromLatin1(line.c_str());
    return list;
}
