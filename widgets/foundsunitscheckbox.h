#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class QCheckBox;

// Lets the user pick any of the units an explorer found; hands them over as one address list
// ("2 ; 5 ; 17").
class FoundsUnitsCheckBox : public QDialog {
    Q_OBJECT

public:
    explicit FoundsUnitsCheckBox(const QStringList& units, QWidget* parent = nullptr);
    ~FoundsUnitsCheckBox() override;

signals:
    void itemsSelected(const QString& items);

public slots:
    void accept() override;
    void selectAll();
    void unselectAll();

private:
    QList<QCheckBox*> checkBoxes;
};
