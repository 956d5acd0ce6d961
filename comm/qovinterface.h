#pragma once

#include "ovinterface.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>

namespace ovelto {

// A chassis unit as a Qt object for the windows: QString commands and answers, the pending errors
// as a QStringList, and connection changes, traffic and failures as signals. The signals are only
// emitted by calls whose emitSignals flag is set. Its object name is the port name, "/" and the
// address.
//
// The slots connect and disconnect hide QObject::connect and QObject::disconnect inside this class:
// qualify them there.
class QOvInterface : public QObject, public OvInterface {
    Q_OBJECT

public:
    QOvInterface(const QString& portDesc, const QString& address, QObject* parent = nullptr);
    QOvInterface(const char* portDesc, const char* address, QObject* parent = nullptr);
    ~QOvInterface() override;

    // The command goes out with a line end; unit errors come back as ovScpiExcept.
    void send(const QString& command, bool emitSignals);
    // The answer with white space cut at both ends and inner runs made one blank.
    QString query(const QString& command, bool emitSignals);

    bool isConnected() const { return ScpiPeriph::isConnected(); }

signals:
    void isConnected(bool);
    void connected();
    void disconnected();
    void sent(QString);
    void received(QString);
    void error(QString);
    void scpiError(QString);

public slots:
    virtual QStringList connect(bool emitSignals = true);
    virtual void disconnect(bool emitSignals = true);
    void emitConnected();

private:
    void emitExchangeFailure(const std::exception& failure);
};

} // namespace ovelto
