#pragma once

#include <QSpinBox>

// The address box of the serial page: a unit address 1..254 shown and typed in hexadecimal
// (upper case, no prefix). Typed text may carry a leading "0x", which is dropped.
class SerialSpinBox : public QSpinBox {
    Q_OBJECT

public:
    explicit SerialSpinBox(QWidget* parent = nullptr);
    ~SerialSpinBox() override;

public slots:
    // The text read as hexadecimal; text that is not hexadecimal reads as 0, which the range clamps.
    void setText(const QString& text);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
};
