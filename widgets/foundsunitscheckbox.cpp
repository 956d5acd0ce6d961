/*
 * A dialog that lists the given units as check boxes, all checked at first, inside a scroll area.
 * Two radio buttons check or uncheck every box at once. Select joins the texts of the checked
 * boxes with " ; ", emits them through itemsSelected and then closes the dialog as accepted.
 * Cancel closes it as rejected without emitting anything.
 */
#include "foundsunitscheckbox.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>

FoundsUnitsCheckBox::FoundsUnitsCheckBox(const QStringList& units, QWidget* parent) : QDialog(parent)
{
    auto* scrollArea = new QScrollArea(this);
    // The inner widget starts with no parent; the scroll area takes ownership of it once setWidget
    // is called.
    auto* inner = new QWidget;
    auto* innerLayout = new QVBoxLayout;
    for (const QString& unit : units) {
        auto* box = new QCheckBox(unit);
        checkBoxes.append(box);
        // Every box starts checked, which is why "select all" is the radio button checked at the
        // start.
        box->setChecked(true);
        innerLayout->addWidget(box);
    }
    inner->setLayout(innerLayout);
    scrollArea->setWidget(inner);

    setWindowTitle(tr("Units found :"));

    auto* selectAllButton = new QRadioButton(tr("select all"), this);
    auto* unselectAllButton = new QRadioButton(tr("unselect all"), this);
    auto* radioRow = new QHBoxLayout;
    radioRow->addWidget(selectAllButton);
    radioRow->addWidget(unselectAllButton);

    auto* selectButton = new QPushButton(tr("Select"), this);
    auto* cancelButton = new QPushButton(tr("Cancel"), this);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(selectButton);
    buttonRow->addWidget(cancelButton);

    auto* layout = new QVBoxLayout;
    layout->addLayout(radioRow);
    layout->addWidget(scrollArea);
    layout->addLayout(buttonRow);
    setLayout(layout);

    // This only sets the starting state; the radio buttons do not follow later clicks on single
    // boxes.
    selectAllButton->setChecked(true);

    connect(selectAllButton, &QRadioButton::clicked, this, &FoundsUnitsCheckBox::selectAll);
    connect(unselectAllButton, &QRadioButton::clicked, this, &FoundsUnitsCheckBox::unselectAll);
    connect(selectButton, &QPushButton::clicked, this, &FoundsUnitsCheckBox::accept);
    connect(cancelButton, &QPushButton::clicked, this, &FoundsUnitsCheckBox::reject);
}

FoundsUnitsCheckBox::~FoundsUnitsCheckBox() = default;

void FoundsUnitsCheckBox::accept()
{
    QString selection;
    for (QCheckBox* box : checkBoxes) {
        // Each checked text is followed by the separator, so three checked units "2", "5" and "17"
        // give "2 ; 5 ; 17 ; ".
        if (box->isChecked()) selection += box->text() + QStringLiteral(" ; ");
    }
    // This drops the trailing " ; ", leaving "2 ; 5 ; 17"; with nothing checked the string stays
    // empty and is emitted empty.
    selection.chop(3);
    // Emitted before QDialog::accept, so receivers get the list before the dialog closes.
    emit itemsSelected(selection);
    QDialog::accept();
}

void FoundsUnitsCheckBox::selectAll()
{
    for (QCheckBox* box : checkBoxes)
        box->setChecked(true);
}

void FoundsUnitsCheckBox::unselectAll()
{
    for (QCheckBox* box : checkBoxes)
        box->setChecked(false);
}
