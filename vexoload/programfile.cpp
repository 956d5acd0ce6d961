/*
 * Counts the lines ihexBinaryToLines makes from the file at path.
 */
#include "vexoload.h"

#include "ihex.h"

#include <QFile>

int Vexoload::binaryImageLineCount(const QString& path)
{
    return int(ihexBinaryToLines(QFile::encodeName(path)).size());
}
