#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;

// Lets the user pick one of the units an explorer found.
class FoundsUnitsComboBox : public QDialog {
    Q_OBJECT

public:
    explicit FoundsUnitsComboBox(QWidget* parent = nullptr);
    ~FoundsUnitsComboBox() override;

    void addItems(const QStringList& units);

signals:
    void unitSelected(int unit);
    void unitSelected(const QString& unit);

public slots:
    void accept() override;

private:
    QComboBox* comboBox;
};
