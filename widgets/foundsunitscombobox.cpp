/*
 * A dialog with one combo box, which the caller fills through addItems after construction. Select
 * emits the current unit twice, as text and as a number, then closes the dialog as accepted;
 * Cancel rejects it without emitting.
 */
#include "foundsunitscombobox.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QPushButton>

FoundsUnitsComboBox::FoundsUnitsComboBox(QWidget* parent) : QDialog(parent)
{
    comboBox = new QComboBox(this);
    setWindowTitle(tr("Units found :"));

    auto* selectButton = new QPushButton(tr("Select"), this);
    auto* cancelButton = new QPushButton(tr("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(selectButton);
    buttons->addWidget(cancelButton);

    auto* layout = new QVBoxLayout;
    layout->addWidget(comboBox);
    layout->addLayout(buttons);
    setLayout(layout);

    connect(selectButton, &QPushButton::clicked, this, &FoundsUnitsComboBox::accept);
    connect(cancelButton, &QPushButton::clicked, this, &FoundsUnitsComboBox::reject);
}

FoundsUnitsComboBox::~FoundsUnitsComboBox() = default;

void FoundsUnitsComboBox::addItems(const QStringList& units)
{
    comboBox->addItems(units);
}

void FoundsUnitsComboBox::accept()
{
    // With an empty combo box this is an empty string.
    const QString unit = comboBox->currentText();
    emit unitSelected(unit);
    // This reads the text as decimal; text that is not a number, or is empty, emits 0.
    emit unitSelected(unit.toInt());
    QDialog::accept();
}
