#pragma once

#include <QLineEdit>

// A line edit that takes a dotted IPv4 address only.
class IpLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit IpLineEdit(QWidget* parent = nullptr);
    ~IpLineEdit() override;

    void setIp(const QString& text);
    QString ip() const;
};
