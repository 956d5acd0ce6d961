#include "vexoload.h"

#include "ui_vexoload.h"

#include "sshsocket.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {
const char* const sshUser = "root";
const char* const sshPassword = "copperwind";
const long sshTimeoutSeconds = 40;
} // namespace

void Vexoload::uploadFileOverSsh()
{
    if (!ui->connection->port().contains(QLatin1String("TCP"), Qt::CaseInsensitive)) {
        QMessageBox::warning(dialogParent, QStringLiteral("SSH"), QStringLiteral("TCP connection required"));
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
        QMessageBox::warning(dialogParent, QStringLiteral("SSH error"), QString::fromLocal8Bit(e.what()));
    }
}

void Vexoload::openSshAndPush(const QString& host, const QString& localPath)
{
    SshSocket socket(host, QLatin1String(sshUser), QLatin1String(sshPassword), sshTimeoutSeconds);
    socket.pushFile(localPath, QFileInfo(localPath).baseName(), 0777);
}
