/*
 * Adapts a SCPI unit to Qt: QStrings become Latin-1 bytes for the port and back, and each exchange
 * may emit signals around the plain call. Failures are reported through signals and then rethrown
 * unchanged, so callers still see the exception.
 */
#include "qovinterface.h"

#include "exceptions.h"
#include "trace.h"

namespace ovelto {

namespace {

// Latin-1 maps each byte to one character, so answers with any byte value survive the conversion.
QString fromBytes(const std::string& text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

std::string toBytes(const QString& text)
{
    // Characters outside Latin-1 cannot go out as written; Qt turns each into a '?' byte.
    return text.toLatin1().toStdString();
}

} // namespace

QOvInterface::QOvInterface(const QString& portDesc, const QString& address, QObject* parent)
    : QObject(parent), OvInterface(toBytes(portDesc).c_str(), toBytes(address).c_str())
{
    setObjectName(portDesc + "/" + address);
    trace(std::string("QOvInterface ") + portName() + ", " + this->address() + " created");
}

QOvInterface::QOvInterface(const char* portDesc, const char* address, QObject* parent)
    : QObject(parent), OvInterface(portDesc, address)
{
    setObjectName(QString::fromLatin1(portName()) + "/" + QString::fromLatin1(this->address()));
    trace(std::string("QOvInterface ") + portName() + ", " + this->address() + " created");
}

QOvInterface::~QOvInterface()
{
    trace(std::string("QOvInterface ") + portName() + ", " + address() + " destructed");
}

QStringList QOvInterface::connect(bool emitSignals)
{
    try {
        // Signals follow only a connect that returned; a failure goes straight to the handler
        // below.
        const std::vector<std::string> pending = OvInterface::connect();
        if (emitSignals) {
            emit isConnected(true);
            emit connected();
        }
        QStringList errors;
        errors.reserve(qsizetype(pending.size()));
        for (const std::string& entry : pending)
            errors.append(fromBytes(entry));
        return errors;
    } catch (const std::exception& failure) {
        // The port stays held: the unit still counts as connected until disconnect.
        if (emitSignals) {
            emit error(QString::fromLatin1(failure.what()));
            emit isConnected(false);
            emit disconnected();
        }
        throw;
    }
}

void QOvInterface::disconnect(bool emitSignals)
{
    // Read before disconnecting, so the signals go out only when a port was actually let go.
    const bool wasConnected = ScpiPeriph::isConnected();
    ScpiPeriph::disconnect();
    if (emitSignals && wasConnected) {
        emit isConnected(false);
        emit disconnected();
    }
}

void QOvInterface::emitConnected()
{
    emit isConnected(true);
    emit connected();
}

void QOvInterface::emitExchangeFailure(const std::exception& failure)
{
    // A unit error carries the unit's own text; every other failure its message.
    if (const auto* unitError = dynamic_cast<const ovScpiExcept*>(&failure))
        emit scpiError(fromBytes(unitError->error));
    else
        emit error(QString::fromLatin1(failure.what()));
}

void QOvInterface::send(const QString& command, bool emitSignals)
{
    const std::string bytes = toBytes(command);
    if (!emitSignals) {
        ScpiPeriph::send(bytes.c_str());
        return;
    }
    // Emitted before the exchange, so a failed command still appears in the traffic.
    emit sent(command + "\n");
    try {
        ScpiPeriph::send(bytes.c_str());
    } catch (const std::exception& failure) {
        emitExchangeFailure(failure);
        throw;
    }
}

QString QOvInterface::query(const QString& command, bool emitSignals)
{
    const std::string bytes = toBytes(command);
    // Without signals the answer skips the try block, and failures propagate with no error signal.
    if (!emitSignals) return QString::fromLatin1(ScpiPeriph::query(bytes.c_str())).simplified();

    emit sent(command + "\n");
    QString answer;
    try {
        answer = QString::fromLatin1(ScpiPeriph::query(bytes.c_str()));
    } catch (const std::exception& failure) {
        emitExchangeFailure(failure);
        throw;
    }
    // Carries the raw answer with a line end, while the caller gets the simplified form.
    emit received(answer + "\n");
    return answer.simplified();
}

} // namespace ovelto
