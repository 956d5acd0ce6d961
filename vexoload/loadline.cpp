// The line-by-line CPU software loads: the card is identified and unlocked with its access code,
// takes the program one Intel-HEX record after another over SCPI, writes its flash, restarts and is
// locked again.
#include "vexoload.h"

#include "ihex.h"
#include "shownprogress.h"

#include "exceptions.h"
#include "qovinterface.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScopeGuard>

#include <algorithm>
#include <memory>

namespace {

struct LineCardTraits {
    const char* card;
    const char* code;
    const char* unlockedStatus;
    const char* finalFailure;
};

// The end-of-file record: the last line a card takes.
const QLatin1String endRecord(":00000001FF");

bool contains(const QString& answer, const char* text)
{
    return answer.contains(QLatin1String(text), Qt::CaseInsensitive);
}

// The number before the first "," of an error answer (0 when it is no number).
int errorCode(const QString& answer)
{
    return answer.section(QLatin1Char(','), 0, 0).trimmed().toInt(nullptr, 10);
}

// A program line as sent: the text up to its first zero byte, without carriage returns and line
// feeds.
QString programLine(const QByteArray& read)
{
    const int zero = read.indexOf('\0');
    QByteArray line = zero < 0 ? read : read.left(zero);
    line.replace('\r', QByteArray()).replace('\n', QByteArray());
    return QString::fromLatin1(line);
}

// The dialog's bar takes a line position only when that changes what it shows, and the loop then
// lets the event loop run (Abort), also at least every tenth of a second on a slow link. The bar
// paints at most once a frame: a position taken within a frame is painted when the frame is over.
class DialogProgress {
public:
    explicit DialogProgress(QProgressDialog* dialog)
        : bar(dialog->findChild<QProgressBar*>(), [dialog](int value) { dialog->setValue(value); })
    {
        sinceEvents.start();
    }

    // Whether the event loop is due after this position.
    bool show(int value)
    {
        const bool changed = bar.show(value);
        if (!changed && !sinceEvents.hasExpired(100)) return false;
        sinceEvents.restart();
        return true;
    }

    // The loop is over: the bar paints whatever it holds again.
    void finish() { bar.finish(); }

private:
    ovelto::PacedProgress bar;
    QElapsedTimer sinceEvents;
};

} // namespace

bool Vexoload::linesFitReadLimit(QFile* file)
{
    if (!file->seek(0)) return false;
    while (!file->atEnd()) {
        const QByteArray read = file->readLine(Vexoload::maxProgramLineRead);
        if (read.isEmpty()) return false;
        if (!read.endsWith('\n') && !file->atEnd()) return false;
    }
    return true;
}

bool Vexoload::loadSoftware712(ovelto::QOvInterface* unit, QFile* file)
{
    return loadLineByLine(LineCard::Card712, unit, file);
}

bool Vexoload::loadSoftware718(ovelto::QOvInterface* unit, QFile* file)
{
    return loadLineByLine(LineCard::Card718, unit, file);
}

bool Vexoload::loadSoftware719(ovelto::QOvInterface* unit, QFile* file)
{
    return loadLineByLine(LineCard::Card719, unit, file);
}

QString Vexoload::unlockCard(ovelto::QOvInterface* unit, const char* card, const QString& code,
                             bool byErrorCode, bool debugState)
{
    emit statusChanged(QStringLiteral("Checking Vexo state ...\n"));
    QCoreApplication::processEvents();
    unit->send(QStringLiteral("syst:verb 0"), true);
    unit->clearErrors(50);
    if (!contains(unit->query(QStringLiteral("syst:cpu ?"), false), card))
        return QStringLiteral("Incompatible Sofware ...\n\n");
    // A card that is already unlocked is refused too.
    if (!contains(unit->query(QStringLiteral("syst:sec:state ?"), false), "Protect state"))
        return QStringLiteral("Bad state ...\n\n");
    unit->send(QStringLiteral("syst:sec:code ") + code, true);
    const QString unlockError = unit->query(QStringLiteral("syst:err ?"), false);
    const bool unlocked =
        byErrorCode ? errorCode(unlockError) == 0 : unlockError.contains(QLatin1String("No Error"));
    if (!unlocked) return QStringLiteral("Bad state ...\n\n");
    const QString state = unit->query(QStringLiteral("syst:sec:state ?"), false);
    if (debugState) qDebug().noquote() << state;
    if (!contains(state, "20")) return QStringLiteral("Bad state ...\n\n");
    return QString();
}

void Vexoload::forgetEarlierAbort(QProgressDialog* dialog)
{
    if (!dialog->wasCanceled()) return;
    const int value = dialog->value();
    dialog->reset();
    dialog->setValue(value);
}

QProgressDialog* Vexoload::showLoadDialog(ovelto::QOvInterface* unit, int maximum, bool followProgress)
{
    const QString address = QString::fromLatin1(unit->address());
    const QString port = QString::fromLatin1(unit->portName());
    auto* dialog = new QProgressDialog(QStringLiteral("Loading software"), QStringLiteral("Abort"), 0,
                                       maximum, dialogParent);
    // Status texts carry what units answer: plain text only.
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    dialog->setLabel(label);
    dialog->setWindowTitle(QStringLiteral("Updating CPU software : address is ") + address +
                           QStringLiteral(" on ") + port + QStringLiteral(" port"));
    // The width stays 500; the height grows to what the label's lines need.
    auto setLabelText = [dialog](const QString& text) { ovelto::setLabelTextFitted(dialog, text, 500); };
    setLabelText(QStringLiteral("Loading software"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setValue(0);
    if (followProgress) {
        // The line loops show their position through DialogProgress; a position emitted by anything
        // else goes straight to the dialog.
        connect(this, &Vexoload::currentSoftProgress, dialog, [this, dialog](int value) {
            if (!lineLoopRunning) dialog->setValue(value);
        });
    }
    connect(this, &Vexoload::statusChanged, dialog, setLabelText);
    dialog->show();
    QCoreApplication::processEvents();
    return dialog;
}

bool Vexoload::loadLineByLine(LineCard card, ovelto::QOvInterface* unit, QFile* file)
{
    static const LineCardTraits traits[] = {
        {"712", "7316", "Vexo state is OK !\n\nLoading Software ...",
         "Bad state after crash ... unknown status !!\n\n"},
        {"718", "5823", "Vexo state is OK !\n\nLoading Software ... ",
         "Bad state after write attempt ... unknown status !!\n\n"},
        {"719", "6390", "Vexo state is OK !\n\nLoading Software ... ",
         "Bad state after write attempt ... unknown status !!\n\n"},
    };
    const LineCardTraits& variant = traits[int(card)];
    const bool is712 = card == LineCard::Card712;
    const bool is719 = card == LineCard::Card719;
    const QString fileError = QStringLiteral("Software file error ...\n\n");

    // File and unit, before anything is sent.
    if (!file || !file->isOpen() || !file->isReadable()) {
        emit statusChanged(fileError);
        return false;
    }
    QList<QByteArray> storedLines;
    int lineCount = 0;
    if (is719) {
        storedLines = ihexBinaryToLines(QFile::encodeName(file->fileName()));
        lineCount = int(storedLines.size());
        if (lineCount == 0) {
            emit statusChanged(fileError);
            return false;
        }
    } else {
        lineCount = countFileLines(file);
        if (!is712 && !file->isOpen()) file->open(QIODevice::ReadOnly);
        // A line longer than one read would reach the card in two pieces: refuse the file instead.
        if (!file->isOpen() || !linesFitReadLimit(file) || !file->seek(0)) {
            emit statusChanged(fileError);
            return false;
        }
    }
    if (!unit) {
        emit statusChanged(QStringLiteral("Cannot find VEXO' ...\n\n"));
        return false;
    }

    if (is712) unit->setCheckErrors(false);
    std::unique_ptr<QProgressDialog> dialog(showLoadDialog(unit, lineCount, true));
    // Abort as the line loop sees it: the button's signal, or a cancel that the dialog still shows.
    bool abortPressed = false;
    QObject::connect(dialog.get(), &QProgressDialog::canceled, dialog.get(),
                     [&abortPressed] { abortPressed = true; });

    auto fail = [&](const QString& status) {
        emit statusChanged(status);
        dialog.reset();
        if (is712) unit->setCheckErrors(true);
        return false;
    };

    try {
        const QString refusal = unlockCard(unit, variant.card, QLatin1String(variant.code), is712, is719);
        if (!refusal.isEmpty()) return fail(refusal);
        emit statusChanged(QLatin1String(variant.unlockedStatus));
        QCoreApplication::processEvents();
        if (is712) unit->setCheckErrors(false);

        auto nextLine = [&](int index) {
            if (is719) return programLine(storedLines.at(index));
            return programLine(file->readLine(maxProgramLineRead));
        };

        int sent = 0;
        QString lastLine;
        DialogProgress shown(dialog.get());
        lineLoopRunning = true;
        const auto loopEnded = qScopeGuard([this] { lineLoopRunning = false; });
        if (is712) {
            unit->send(QStringLiteral("syst:loadcode"), true);
            while (!lastLine.contains(endRecord, Qt::CaseInsensitive) && sent < lineCount) {
                lastLine = nextLine(sent);
                unit->send(lastLine, true);
                emit currentSoftProgress(sent);
                ++sent;
                if (shown.show(sent - 1)) QCoreApplication::processEvents();
                if (abortPressed || dialog->wasCanceled()) break;
            }
        } else {
            QString lastAnswer = QStringLiteral("ok");
            while (contains(lastAnswer, "ok") && !contains(lastAnswer, "END") &&
                   !lastLine.contains(endRecord, Qt::CaseInsensitive) && sent < lineCount) {
                lastLine = nextLine(sent);
                lastAnswer = unit->query(
                    QStringLiteral("syst:loadcode \"") + lastLine + QStringLiteral("\" ?"), false);
                emit currentSoftProgress(sent);
                ++sent;
                if (shown.show(sent - 1)) QCoreApplication::processEvents();
                if (abortPressed || dialog->wasCanceled()) break;
            }
        }
        lineLoopRunning = false;
        shown.finish();
        if (abortPressed || dialog->wasCanceled()) {
            emit statusChanged(QStringLiteral("\nAborted !\n\n"));
            emit aborted();
            if (!is712) dialog->close();
            dialog.reset();
            if (is712) unit->setCheckErrors(true);
            return false;
        }
        emit currentSoftProgress(sent);
        if (is712) {
            const QString loadError = unit->query(QStringLiteral("syst:err ?"), false);
            if (errorCode(loadError) != 0)
                return fail(QStringLiteral("\nLoading error : ") + loadError + QStringLiteral("\n\n"));
        } else {
            dialog->setValue(dialog->maximum());
        }

        QString state = unit->query(QStringLiteral("syst:sec:state ?"), false);
        if (is719) qDebug().noquote() << state;
        if (!contains(state, "21")) return fail(QStringLiteral("\nLoading error ! ...\n\n"));
        emit statusChanged(QStringLiteral("\nSoftware Loaded !\n\nWriting Flash ...\n"));
        QCoreApplication::processEvents();

        forgetEarlierAbort(dialog.get());
        if (!is712) unit->setCheckErrors(false);
        try {
            unit->send(QStringLiteral("syst:crashflash ") + QLatin1String(variant.code), true);
        } catch (const std::exception& e) {
            qDebug().noquote() << "crashflash throw exception" << e.what();
        }
        unit->disconnect(true);
        if (!is712) unit->setCheckErrors(true);

        if (!tryReconnect(unit, dialog.get(), true))
            return fail(
                QStringLiteral("Cannot reconnect Vexo after write attempt ... unknown status !!\n\n"));
        emit statusChanged(QStringLiteral("Flash written !\n\n"));
        QCoreApplication::processEvents();
        if (!is712) unit->clearErrors(50);

        state = unit->query(QStringLiteral("syst:sec:state ?"), false);
        if (is719) qDebug().noquote() << state;
        if (!contains(state, "Protect state")) return fail(QLatin1String(variant.finalFailure));
        emit statusChanged(QStringLiteral("Update successful !\n\n"));
        QCoreApplication::processEvents();
        dialog.reset();
        if (is712) unit->setCheckErrors(true);
        return true;
    } catch (const ovelto::ovException& e) {
        return fail(QStringLiteral("error : ") + QString::fromLocal8Bit(e.what()) + QStringLiteral("\n\n"));
    } catch (...) {
        return fail(QStringLiteral("Fatal error ! ...\n\n"));
    }
}
