#pragma once

#include <QMessageBox>
#include <QString>

namespace vexoload {

// A modal message box whose text is shown as plain text whatever it holds: texts from units and
// files must never be read as rich text.
inline QMessageBox::StandardButton plainMessage(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (box.exec() == -1) return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

} // namespace vexoload
