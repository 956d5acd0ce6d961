/*
 * Brings a unit back after it restarts or is reset. tryReconnect makes one attempt per second: for
 * a serial unit it first waits for the port to be listed again, then connects, clears errors,
 * sends "syst:verb 0" and, when relock is set, one more command. It stops on success, on a
 * cancelled dialog, or after a failed attempt once a deadline of scaledWait(30000) milliseconds
 * has passed. resetUnit sends "*rst", disconnects and hands over to tryReconnect with relock set.
 */
#include "vexoload.h"

#include "connectwidget.h"
#include "exceptions.h"
#include "qovinterface.h"
#include "waits.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProgressDialog>
#include <QTimer>

#include <memory>

bool Vexoload::tryReconnect(ovelto::QOvInterface* unit, QProgressDialog* dialog, bool relock)
{
    // The deadline runs on the event loop that the waits below keep turning.
    std::unique_ptr<QTimer> deadline(new QTimer(this));
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    // The timer is never connected to a slot; it is only polled through isActive, and its single
    // shot marks when retrying stops.
    deadline->start(ovelto::scaledWait(30000));
    if (dialog) dialog->setLabelText(QStringLiteral("Reconnection ..."));

    bool reconnected = false;
    for (;;) {
        wait(1000);
        // Cancellation is seen only between attempts, after each one-second wait.
        if (dialog && dialog->wasCanceled()) break;
        try {
            if (unit->isSerial()) {
                qDebug() << "check for serial port :";
                if (!ConnectWidget::availableComPorts().contains(QString::fromLatin1(unit->portName()))) {
                    qDebug() << "port doesn't exists !";
                    // A port that never comes back must not keep the program waiting for ever.
                    if (!deadline->isActive()) break;
                    continue;
                }
                qDebug() << "port is back !";
            }
            qDebug() << "try to connect :";
            unit->connect(true);
            qDebug() << "connect success !";
            wait(500);
            unit->clearErrors(50);
            unit->send(QStringLiteral("syst:verb 0"), true);
            if (relock) unit->send(QStringLiteral("tckp:ggd:djaw 2"), true);
            QCoreApplication::processEvents();
            reconnected = true;
            break;
        } catch (const ovelto::ovException& e) {
            // Disconnects after a failed attempt so the next connect starts from a closed
            // interface.
            unit->disconnect(true);
            qDebug().noquote() << "Vexoload::tryReconnect except : " << e.what();
            QCoreApplication::processEvents();
        } catch (...) {
            unit->disconnect(true);
            qDebug() << "Vexoload::tryReconnect unknown except";
            QCoreApplication::processEvents();
        }
        if (!deadline->isActive()) break;
    }
    deadline->stop();
    return reconnected;
}

bool Vexoload::resetUnit(ovelto::QOvInterface* unit)
{
    try {
        unit->send(QStringLiteral("*rst"), true);
    } catch (...) {
        // The unit restarts at once and may not answer the error check of its own reset.
        qDebug() << "*rst throw SCPI exception";
    }
    unit->disconnect(true);
    return tryReconnect(unit, nullptr, true);
}
