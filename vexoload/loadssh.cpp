// The CPU software loads by SSH copy: the program file goes to the card over SCP (checked by MD5),
// and the card takes it by its crash-flash command (card 719) or its system update (card 720).
#include "vexoload.h"

#include "sshaccount.h"
#include "sshsocket.h"

#include "exceptions.h"
#include "qovinterface.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>

#include <algorithm>
#include <memory>

namespace {

// A name the card sent, as one word of a remote shell command: as it is when made of letters,
// digits and "._-" only, else single-quoted.
QString shellWord(const QString& name)
{
    const bool plain = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
               u == '_' || u == '-';
    });
    if (plain) return name;
    QString quoted = name;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool contains(const QString& answer, const char* text)
{
    return answer.contains(QLatin1String(text), Qt::CaseInsensitive);
}

// A remote file name the copy can take as it stands: SCP writes only a name's last component while
// the remote commands use the whole name, and a leading "-" would read as an option.
bool isPlainRemoteName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('-'));
}

// A program file name that "upd:syst" can carry as one SCPI parameter: no command separator, no
// quote and no control character.
bool isSafeUpdateName(const QString& name)
{
    return !name.isEmpty() && std::none_of(name.begin(), name.end(), [](QChar c) {
        return c == QLatin1Char(';') || c == QLatin1Char('"') || c.category() == QChar::Other_Control;
    });
}

std::unique_ptr<SshSocket> openCardSsh(ovelto::QOvInterface* unit)
{
    return std::make_unique<SshSocket>(QString::fromLatin1(unit->address()), QLatin1String(sshaccount::user),
                                       QLatin1String(sshaccount::password), sshaccount::timeoutSeconds);
}

// Copies the program into the card's home (checked by MD5), makes it executable and flushes it to
// the card's storage.
void pushToCard(SshSocket& ssh, const QString& localPath, const QString& remoteName)
{
    ssh.pushFile(localPath, remoteName, sshaccount::pushedFileMode);
    ssh.execute(QStringLiteral("chmod 711 -- ") + shellWord(remoteName));
    ssh.execute(QStringLiteral("sync"));
}

} // namespace

bool Vexoload::load719softwareSSH(ovelto::QOvInterface* unit, QFile* file)
{
    return load719OverSsh(unit, file, QStringLiteral("-2847"), false);
}

bool Vexoload::load719softwareSSHModbus(ovelto::QOvInterface* unit, QFile* file)
{
    return load719OverSsh(unit, file, QStringLiteral("-9164"), true);
}

bool Vexoload::load719OverSsh(ovelto::QOvInterface* unit, QFile* file, const QString& code, bool modbus)
{
    qDebug() << "Vexoload::load719softwareSSH";
    // The copy reads the file only after the card was unlocked: make sure it can be read first.
    const QString localPath = file ? QFileInfo(*file).absoluteFilePath() : QString();
    {
        QFile probe(localPath);
        if (!file || !probe.open(QIODevice::ReadOnly)) {
            emit statusChanged(QStringLiteral("Software file error ...\n\n"));
            return false;
        }
    }

    std::unique_ptr<QProgressDialog> dialog(showLoadDialog(unit, 0, false));

    std::unique_ptr<SshSocket> ssh;
    auto fail = [&](const QString& status) {
        emit statusChanged(status);
        dialog.reset();
        return false;
    };
    try {
        const QString refusal = unlockCard(unit, "719", code, false, true);
        if (!refusal.isEmpty()) return fail(refusal);
        emit statusChanged(QStringLiteral("Vexo state is OK !\n\nStarting secure connexion ...\n"));
        QCoreApplication::processEvents();

        QString remoteName =
            unit->query(QStringLiteral("syst:sec:fname ") + code + QStringLiteral(" ?"), false).simplified();
        remoteName.remove(QLatin1Char('"'));
        if (modbus) emit statusChanged(QStringLiteral("Remote file: ") + remoteName);
        if (!isPlainRemoteName(remoteName))
            return fail(QStringLiteral("Remote file name refused : \"") + remoteName +
                        QStringLiteral("\"\n(empty, holding \"/\" or starting with \"-\")\n\n"));

        ssh = openCardSsh(unit);
        emit statusChanged(QStringLiteral("Connexion OK !\n\nLoading software...\n"));
        pushToCard(*ssh, localPath, remoteName);
        emit statusChanged(QStringLiteral("Software loaded !\n\nRestarting system...\n"));

        forgetEarlierAbort(dialog.get());
        unit->setCheckErrors(false);
        try {
            unit->send(QStringLiteral("syst:crashflash ") + code, true);
        } catch (const std::exception& e) {
            qDebug().noquote() << "crashflash throw exception : " << e.what();
        }
        unit->disconnect(true);
        unit->setCheckErrors(true);

        if (!tryReconnect(unit, dialog.get(), true))
            return fail(
                QStringLiteral("Cannot reconnect Vexo after write attempt ... unknown status !!\n\n"));
        emit statusChanged(QStringLiteral("Flash written !\n\n"));
        QCoreApplication::processEvents();
        unit->clearErrors(50);
        const QString state = unit->query(QStringLiteral("syst:sec:state ?"), false);
        qDebug().noquote() << state;
        if (!contains(state, "Protect state"))
            return fail(QStringLiteral("Bad state after write attempt ... unknown status !!\n\n"));
        emit statusChanged(QStringLiteral("Update successful !\n\n"));
        dialog.reset();
        QCoreApplication::processEvents();
        ssh.reset();
        return true;
    } catch (const ovelto::ovException& e) {
        return fail(QStringLiteral("error : ") + QString::fromLocal8Bit(e.what()) + QStringLiteral("\n\n"));
    } catch (const ssh::SshException& e) {
        return fail(QStringLiteral("error : ") + QString::fromLocal8Bit(e.what()) + QStringLiteral("\n\n"));
    } catch (...) {
        return fail(QStringLiteral("Fatal error ! ...\n\n"));
    }
}

bool Vexoload::loadSoftware720(ovelto::QOvInterface* unit, QFile* file)
{
    if (!QString::fromLatin1(unit->portName()).contains(QLatin1String("tcp"), Qt::CaseInsensitive)) {
        emit statusChanged(QStringLiteral("Update must use TCP connexion ...\n\n"));
        return false;
    }
    // The name goes into an SCPI command: one that would add commands is refused before any is sent.
    const QString baseName = file ? QFileInfo(*file).baseName() : QString();
    if (!isSafeUpdateName(baseName)) {
        emit statusChanged(QStringLiteral("Program file name refused : \"") + baseName +
                           QStringLiteral("\"\n(empty, or holding \";\", a double quote or a control "
                                          "character)\n\n"));
        return false;
    }
    std::unique_ptr<QProgressDialog> dialog(showLoadDialog(unit, 0, false));

    std::unique_ptr<SshSocket> ssh;
    auto fail = [&](const QString& status) {
        emit statusChanged(status);
        dialog.reset();
        return false;
    };
    try {
        emit statusChanged(QStringLiteral("Checking Vexo state ...\n"));
        const QStringList load = unit->query(QStringLiteral("upd:syst:load?"), false).split(QLatin1Char(','));
        if (load.size() != 2) return fail(QStringLiteral("Setting conflict ...\n\n"));
        if (load.at(0).toInt(nullptr, 10) == 0) return fail(load.at(1) + QStringLiteral("\n\n"));
        emit statusChanged(QStringLiteral("Vexo state is OK !\n\nStarting secure connexion ...\n"));

        ssh = openCardSsh(unit);
        emit statusChanged(QStringLiteral("Connexion OK !\n\nLoading software...\n"));
        pushToCard(*ssh, QFileInfo(*file).absoluteFilePath(), baseName);
        emit statusChanged(QStringLiteral("Software loaded !\n\nRestarting system...\n"));

        unit->send(QStringLiteral("upd:syst ") + baseName, true);
        forgetEarlierAbort(dialog.get());
        unit->setCheckErrors(false);
        unit->send(QStringLiteral("syst:reboot"), true);
        unit->disconnect(true);
        unit->setCheckErrors(true);

        if (!tryReconnect(unit, dialog.get(), false))
            return fail(QStringLiteral("Cannot reconnect after write attempt ... unknown status !!\n\n"));
        emit statusChanged(QStringLiteral("System restarted !\n\n"));
        QCoreApplication::processEvents();
        unit->clearErrors(50);
        emit statusChanged(QStringLiteral("Update successful !\n\n"));
        dialog.reset();
        QCoreApplication::processEvents();
        ssh.reset();
        return true;
    } catch (const ssh::SshException& e) {
        return fail(QStringLiteral("Error : ") + QString::fromLocal8Bit(e.what()) + QStringLiteral("\n\n"));
    } catch (const std::exception& e) {
        return fail(QStringLiteral("Error : ") + QString::fromLocal8Bit(e.what()) + QStringLiteral("\n\n"));
    } catch (...) {
        return fail(QStringLiteral("Unknown error ! ...\n\n"));
    }
}
