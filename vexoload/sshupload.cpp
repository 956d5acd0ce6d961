/*
 * Lets the user pick a local file and sends it over SSH to every address the connection chooser
 * gives, but only when the chooser's port is a TCP one. Each address gets its own SshSocket,
 * logged in with the sshaccount user, password and timeout. The first exception ends the loop and
 * is shown as a warning, so later addresses are not tried.
 */
#include "vexoload.h"

#include "plainmessage.h"

#include "ui_vexoload.h"

#include "sshaccount.h"
#include "sshsocket.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

void Vexoload::uploadFileOverSsh()
{
    if (!ui->connection->port().contains(QLatin1String("TCP"), Qt::CaseInsensitive)) {
        vexoload::plainMessage(QMessageBox::Warning, dialogParent, QStringLiteral("SSH"),
                               QStringLiteral("TCP connection required"));
        return;
    }
    QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open :"), h86Path,
                                                QStringLiteral("All files (*)"));
    if (path.isEmpty()) return;
    h86Path = path;
    try {
        for (const QString& address : ui->connection->addresses())
            openSshAndPush(address, path);
    } catch (const std::exception& e) {
        vexoload::plainMessage(QMessageBox::Warning, dialogParent, QStringLiteral("SSH error"),
                               QString::fromLocal8Bit(e.what()));
    }
}

void Vexoload::openSshAndPush(const QString& host, const QString& localPath)
{
    SshSocket socket(host, QLatin1String(sshaccount::user), QLatin1String(sshaccount::password),
                     sshaccount::timeoutSeconds);
    // baseName drops every suffix from the file name, so "/data/app.v2.h86" is pushed into the
    // remote home folder as "app".
    socket.pushFile(localPath, QFileInfo(localPath).baseName(), sshaccount::pushedFileMode);
}
