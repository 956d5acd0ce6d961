/*
 * Turns a QTextEdit into a terminal for one port at a time. In stream mode a ScanPortThread reads
 * the port, and its text is filtered for leading control codes and appended; each key is written
 * to the port as it is pressed. In line mode, with GPIB or VISA ports, nothing reads in the
 * background: the user edits a local input line, Return sends it whole through sendLines, and a
 * line with '?' reads its answer at once. Two positions steer editing: inputStart is where the
 * current input line begins, and editFloor is the lowest position the cursor is put at. Every
 * write to the console and most keys move these two positions. Long lines are split into blocks of
 * longLineBlock characters marked continuedLine, and textBetween and the copy path join them back.
 */
#include "vexoconsole.h"

#include "scanportthread.h"

#include <exceptions.h>
#include <portfactory.h>

#include <QApplication>
#include <QDebug>
#include <QDropEvent>
#include <QEventLoop>
#include <QFont>
#include <QKeyEvent>
#include <QMimeData>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

namespace {

// The control sequences the console sends for keys and understands in what arrives.
const QString cursorUp = QStringLiteral("\x1b[A");
const QString cursorDown = QStringLiteral("\x1b[B");
const QString cursorLeft = QStringLiteral("\x1b[D");
const QString eraseLine = QStringLiteral("\x1b[2K");
// A prefix some units put before their text.
const QString unitPrefix = QStringLiteral("x\x01"
                                          "BA");

// The user state of a block that goes on the line of the block before it: a long line's
// continuation.
constexpr int continuedLine = 1;

QString fromException(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

VexoConsole::VexoConsole(QWidget* parent)
    : QTextEdit(parent), inputStart(document()), editFloor(document()),
      readOnlyColor(QColor::fromRgb(QColor(Qt::lightGray).lighter(120).rgb()))
{
    QFont font(QStringLiteral("Courier"));
    font.setItalic(false);
    font.setFixedPitch(true);
    setCurrentFont(font);
    document()->setDefaultFont(font);
    setAcceptRichText(false);
    // Only the last 1024 blocks are kept; insertAtEnd reads this limit to leave out text that
    // would drop out at once.
    document()->setMaximumBlockCount(1024);
    // Grey and read-only until a start succeeds.
    setReadOnlyLook(true);
}

VexoConsole::~VexoConsole()
{
    // Stopping emits isConnected(false) and disconnected, which is why the window disconnects from
    // the console before destroying it.
    if (currentPort) stop();
}

void VexoConsole::setSpeed(int value)
{
    // Used only by the next start that opens a port by name.
    speed = value;
}

void VexoConsole::setLineDelay(int ms)
{
    lineDelay = ms;
}

void VexoConsole::setReadOnlyLook(bool on)
{
    QPalette look = palette();
    look.setBrush(QPalette::All, QPalette::Base, QBrush(on ? readOnlyColor : QColor(Qt::white)));
    setPalette(look);
    setReadOnly(on);
}

bool VexoConsole::lineMode() const
{
    // False with no port, so a disconnected console counts as stream mode.
    return currentPort && (currentPort->isGpib() || currentPort->isVisa());
}

bool VexoConsole::start(QString port, QString address)
{
    // One connection at a time: a second start returns false and leaves the current one untouched.
    if (currentPort) return false;
    try {
        currentPort = ovelto::getPort(port.toUtf8().constData());
        // With this 50 ms time-out, stopping the reading thread waits at most 150 ms before its
        // destructor waits without a limit.
        currentPort->setTimeOut(50);
        currentPort->setBaudRate(speed);
        if (address.isEmpty())
            currentPort->open();
        else
            currentPort->connect(address.toUtf8().constData());
        if (!lineMode()) startReading(false);
        setReadOnlyLook(false);
        setFocus(Qt::OtherFocusReason);
        moveCursorToEnd();
        if (address.isEmpty())
            writeOnConsole("Opened : " + port + "\n", false);
        else
            writeOnConsole(
                "Connected : " + QString(port).remove(QStringLiteral(":AG")) + " / " + address + "\n", false);
        emit isConnected(true);
        emit connected(port);
        return true;
    } catch (const std::exception& e) {
        moveCursorToEnd();
        writeOnConsole(fromException(e), false);
        writeOnConsole(QStringLiteral("\n"), false);
        stop();
        return false;
    }
}

bool VexoConsole::start(ovelto::Port_ptr port)
{
    // An empty handle would leave the console connected to nothing.
    if (currentPort || !port) return false;
    currentPort = port;
    // Unlike the start by name, read errors end the connection through stopOnError with their
    // message, and no opening line is written.
    if (!lineMode()) startReading(true);
    setReadOnlyLook(false);
    setFocus(Qt::OtherFocusReason);
    emit isConnected(true);
    emit connected(QString::fromUtf8(currentPort->getName()));
    return true;
}

void VexoConsole::startReading(bool reportError)
{
    // The number ties this thread's signals to this connection; pause raises it again, so nothing
    // still queued from this thread is acted on.
    const unsigned number = ++connectionNumber;
    scanThread = new ScanPortThread(currentPort);
    // Signals still queued from an earlier thread carry an older number and are dropped: a late
    // error of a connection that has ended must not stop the next one.
    connect(scanThread, &ScanPortThread::received, this, [this, number](const QString& text) {
        if (number == connectionNumber) writeOnConsole(text);
    });
    connect(scanThread, &ScanPortThread::error, this, [this, number, reportError](const QString& text) {
        if (number != connectionNumber) return;
        if (reportError)
            stopOnError(text);
        else
            stop();
    });
    scanThread->start(QThread::InheritPriority);
}

// The thread is deleted, and its destructor waits for its loop to end, before the console drops
// its port handle.
void VexoConsole::pause()
{
    if (scanThread) {
        ++connectionNumber;
        delete scanThread;
        scanThread = nullptr;
    }
    currentPort.reset();
    setReadOnlyLook(true);
}

void VexoConsole::stopOnError(QString message)
{
    // Repeated stops, or a stop while disconnected, do nothing and emit nothing.
    if (!currentPort) return;
    pause();
    emit isConnected(false);
    emit disconnected(message);
}

void VexoConsole::stop()
{
    // An empty message marks a stop that was asked for, not one caused by an error.
    stopOnError(QString());
}

void VexoConsole::clearConsole()
{
    clear();
    // After clear both positions are back at the start, so the next input begins at the top.
    inputStart = textCursor().position();
    editFloor = int(inputStart);
    setFocus(Qt::OtherFocusReason);
}

void VexoConsole::moveCursorToEnd()
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
}

void VexoConsole::scrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void VexoConsole::writeOnConsole(QString text)
{
    writeOnConsole(text, true);
}

void VexoConsole::writeOnConsole(QString text, bool checkCodes)
{
    if (checkCodes) filterCodes(text);
    QTextCursor cursor = textCursor();
    insertAtEnd(cursor, text);
    setTextCursor(cursor);
    editFloor = textCursor().position();
    // inputStart follows only while followOutput is set: after an arrow or a backspace in stream
    // mode it stays put, so an erase-line code from the unit clears from the old start.
    if (followOutput) inputStart = int(editFloor);
    scrollToEnd();
    setFocus(Qt::OtherFocusReason);
}

// With a limit of 4, the cursor at column 2 and the text "abcdef\ngh", room is 2: a continuation
// break goes at 2 and a line break at 7. "ab" finishes the current block, "cdef" becomes a
// continuation block, and "\ngh" is inserted as text.
void VexoConsole::insertAtEnd(QTextCursor& cursor, const QString& text)
{
    cursor.movePosition(QTextCursor::End);
    // Where the text begins new blocks: after each line end, and wherever a line grows past
    // longLineBlock characters.
    struct Break {
        qsizetype at;
        bool continuation;
    };
    std::vector<Break> breaks;
    qsizetype column = cursor.positionInBlock();
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), at);
        const qsizetype end = lineEnd < 0 ? text.size() : lineEnd;
        for (qsizetype room = std::max<qsizetype>(0, longLineBlock - column); end - at > room;
             room = longLineBlock) {
            at += room;
            breaks.push_back({at, true});
        }
        if (lineEnd < 0) break;
        at = lineEnd + 1;
        column = 0;
        breaks.push_back({at, false});
    }

    // One edit: the document lays the new text out once, then drops its oldest blocks.
    cursor.beginEditBlock();
    qsizetype from = 0;
    std::size_t first = 0;
    const int keep = document()->maximumBlockCount();
    // For example, with keep 1024 and 1500 breaks, first is 477: the document is emptied, the text
    // before breaks[476] is skipped, and the 1023 remaining breaks give exactly 1024 blocks.
    if (keep > 0 && breaks.size() >= std::size_t(keep)) {
        // All that comes before the text's last `keep` blocks, the view's own text too, would
        // drop out at once: it is never inserted.
        first = breaks.size() - std::size_t(keep - 1);
        from = breaks[first - 1].at;
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        // The emptied document's only block is treated as the start of a line, even if the kept
        // text begins inside a long line.
        cursor.block().setUserState(-1);
    }
    for (std::size_t i = first; i < breaks.size(); ++i) {
        // Line breaks stay as '\n' in the inserted text, where they make ordinary blocks; only
        // continuations need insertBlock and the marker.
        if (!breaks[i].continuation) continue;
        cursor.insertText(text.mid(from, breaks[i].at - from));
        cursor.insertBlock();
        cursor.block().setUserState(continuedLine);
        from = breaks[i].at;
    }
    cursor.insertText(text.mid(from));
    cursor.endEditBlock();
}

// At the start of a continuation block, deleting the block break joins it to the block before, so
// the backspace that follows removes a visible character and not the hidden break.
void VexoConsole::joinLongLineBeforeCursor()
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection() || cursor.positionInBlock() != 0 ||
        cursor.block().userState() != continuedLine || !cursor.block().previous().isValid())
        return;
    // The joined block takes the state of the removed one's: keep the one before it.
    const int state = cursor.block().previous().userState();
    cursor.deletePreviousChar();
    cursor.block().setUserState(state);
    setTextCursor(cursor);
}

QString VexoConsole::textBetween(int from, int to) const
{
    QString text;
    // A newline goes between blocks except before a continuation block; length() - 1 leaves out
    // the block's own separator.
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.position() > from && block.userState() != continuedLine) text += QLatin1Char('\n');
        const int start = std::max(from, block.position()) - block.position();
        const int end = std::min(to, block.position() + block.length() - 1) - block.position();
        if (end > start) text += QStringView(block.text()).mid(start, end - start);
    }
    // As the document's plain text gives them.
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

QString& VexoConsole::filterCodes(QString& text)
{
    if (text.isEmpty()) return text;
    // At most 20 codes at the head of the text are handled per call; codes further inside stay as
    // text.
    for (int pass = 0; pass < 20; ++pass) {
        if (text.startsWith(unitPrefix)) text.remove(0, unitPrefix.size());
        if (text.startsWith(QLatin1Char(' '))) text.remove(0, 1);
        if (text.startsWith(QLatin1Char('\x08'))) {
            // The unit took back a character: it goes at the end of the text, whatever the user
            // has clicked or selected.
            moveCursorToEnd();
            joinLongLineBeforeCursor();
            QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(), false, 1);
            // Sent straight to QTextEdit's own handler, since this class's keyPressEvent would
            // write a backspace back to the port.
            QTextEdit::keyPressEvent(&backspace);
            text.remove(0, 1);
        } else if (text.startsWith(QLatin1Char('\r')) || text.startsWith(QLatin1Char('\n'))) {
            text.remove(0, 1);
        } else if (text.startsWith(eraseLine)) {
            clearInputLine();
            text.remove(0, eraseLine.size());
        } else if (text.startsWith(cursorUp)) {
            text.remove(0, cursorUp.size());
        } else {
            break;
        }
    }
    return text;
}

void VexoConsole::write(QString command)
{
    if (!currentPort) return;
    if (textCursor().position() < editFloor) {
        QTextCursor cursor = textCursor();
        cursor.setPosition(editFloor);
        setTextCursor(cursor);
    }
    if (lineMode()) {
        sendLines(command, true);
        return;
    }
    // A command with its own line end lets the output that follows move the input start; one
    // without it leaves the start where it was.
    followOutput = command.endsWith(QLatin1Char('\n'));
    // The command starts on a line of its own unless nothing has been written yet.
    if (editFloor != 0) writeOnConsole(QStringLiteral("\n"), false);
    // The view drops the command's leading codes, but the port gets the command whole.
    writeOnConsole(command, true);
    writeOnPort(command);
}

void VexoConsole::writeText(QString text)
{
    if (!currentPort) return;
    if (lineMode()) {
        sendLines(text, true);
        return;
    }
    // For example, "  a  b \n\nc" sends "a b\n", then "c\n", with the line delay after each.
    const QStringList parts = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        write(part.simplified() + "\n");
        wait(lineDelay);
    }
}

void VexoConsole::writeOnPort(QString text)
{
    const ovelto::Port_ptr port = currentPort;
    if (!port) return;
    try {
        // The same mutex the reading thread holds for each read, so this write lands between two
        // reads.
        std::lock_guard<std::recursive_mutex> lock(port->getMutex());
        port->write(text.toUtf8().constData());
    } catch (...) {
        // A key that cannot go out is dropped; the reading thread reports a link that has gone.
    }
}

void VexoConsole::addToHistory(const QString& command)
{
    history.append(command);
    // removeDuplicates keeps the first copy: with ["a", "b"], adding "a" leaves ["a", "b"] and
    // index 2, so Up shows "b".
    history.removeDuplicates();
    historyIndex = history.size();
}

void VexoConsole::sendLines(const QString& text, bool echo)
{
    if (text.isEmpty() || text == QLatin1String("\n")) return;
    // Text without a line end, such as a button function without one, only joins the input line;
    // Return sends it later.
    if (!text.contains(QLatin1Char('\n'))) {
        // Only typed into the input line; Return sends it.
        followOutput = false;
        writeOnConsole(text, false);
        editFloor = textCursor().position();
        return;
    }
    const QStringList parts = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    try {
        for (const QString& part : parts) {
            // A stop during the loop releases the port, and the lines left are not sent.
            if (!currentPort) break;
            try {
                const QString line = part.simplified();
                if (echo) {
                    writeOnConsole(line + "\n", false);
                    addToHistory(line);
                }
                currentPort->write((line + "\n").toUtf8().constData());
                if (echo) {
                    // The echo has ended the line: the next input line begins at the end.
                    inputStart = textCursor().position();
                    editFloor = int(inputStart);
                }
                // Without echo the Return key places both positions after its own new line.
                if (line.contains(QLatin1Char('?'))) {
                    if (!echo) writeOnConsole(QStringLiteral("\n"), false);
                    followOutput = true;
                    const QString answer = QString::fromUtf8(currentPort->read());
                    writeOnConsole(answer, false);
                }
                wait(lineDelay);
            } catch (const ovelto::ovTimeOutExcept&) {
                qDebug() << "gpib time out";
            }
        }
    } catch (const std::exception& e) {
        writeOnConsole("\nCommunication error : " + fromException(e) + "\n", false);
        stop();
    } catch (...) {
        writeOnConsole(QStringLiteral("\nUnknown communication error\n"), false);
        stop();
    }
    editFloor = textCursor().position();
}

// The nested loop keeps painting and queued signals going while keys and clicks wait; zero or less
// only processes what is already pending.
void VexoConsole::wait(int ms)
{
    if (ms <= 0) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void VexoConsole::clearInputLine()
{
    // Everything from inputStart to the end goes, output that arrived after it included.
    QTextCursor tail(document());
    tail.setPosition(inputStart);
    tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    tail.removeSelectedText();
    QTextCursor cursor = textCursor();
    cursor.setPosition(inputStart);
    setTextCursor(cursor);
    editFloor = int(inputStart);
    setFocus(Qt::OtherFocusReason);
}

void VexoConsole::keepCursorInInput()
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) cursor.clearSelection();
    if (cursor.position() < editFloor) cursor.setPosition(editFloor);
    setTextCursor(cursor);
}

void VexoConsole::baseKeyPress(QKeyEvent* event)
{
    QTextEdit::keyPressEvent(event);
}

void VexoConsole::handleControlKey(QKeyEvent* event)
{
    if (event->key() == Qt::Key_X) {
        // Output is never cut: Ctrl+X only copies.
        QKeyEvent copy(event->type(), Qt::Key_C, event->modifiers(), event->text(), event->isAutoRepeat(),
                       event->count());
        baseKeyPress(&copy);
    } else if (event->key() == Qt::Key_V) {
        // Ctrl+V ends in insertFromMimeData, so pasted text is sent to the unit rather than typed
        // into the view.
        if (textCursor().position() < editFloor) {
            QTextCursor cursor = textCursor();
            cursor.setPosition(editFloor);
            setTextCursor(cursor);
        }
        baseKeyPress(event);
        scrollToEnd();
    } else {
        baseKeyPress(event);
    }
}

void VexoConsole::keyPressEvent(QKeyEvent* event)
{
    // With no port every key is ignored, copying included.
    if (!currentPort) return;
    if (lineMode()) {
        lineModeKeyPress(event);
        return;
    }
    followOutput = true;
    // Only Control alone counts; Ctrl+Shift combinations take the normal path.
    if (event->modifiers() == Qt::ControlModifier) {
        handleControlKey(event);
        return;
    }
    if (isReadOnly()) return;
    keepCursorInInput();
    // Arrows, Backspace, Delete, Tab and Escape only go to the port, and the view changes only
    // through what the unit sends back; Return and printable keys are also shown here.
    switch (event->key()) {
    case Qt::Key_Up:
        writeOnPort(cursorUp);
        followOutput = false;
        break;
    case Qt::Key_Down:
        writeOnPort(cursorDown);
        followOutput = false;
        break;
    case Qt::Key_Left:
        writeOnPort(cursorLeft);
        followOutput = false;
        break;
    case Qt::Key_Backspace:
        writeOnPort(QStringLiteral("\x08"));
        followOutput = false;
        break;
    case Qt::Key_Delete:
        writeOnPort(QStringLiteral("\x7f"));
        followOutput = false;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        writeOnPort(QStringLiteral("\n"));
        baseKeyPress(event);
        inputStart = textCursor().position();
        break;
    case Qt::Key_Tab:
        writeOnPort(QStringLiteral("\t"));
        break;
    case Qt::Key_Escape:
        writeOnPort(QStringLiteral("\x1b"));
        break;
    default:
        if (!event->text().isEmpty()) {
            writeOnPort(event->text());
            baseKeyPress(event);
        }
        break;
    }
    scrollToEnd();
}

void VexoConsole::lineModeKeyPress(QKeyEvent* event)
{
    followOutput = true;
    if (event->modifiers() == Qt::ControlModifier) {
        handleControlKey(event);
        QCoreApplication::processEvents();
        return;
    }
    if (isReadOnly()) return;
    keepCursorInInput();
    const int cursor = textCursor().position();
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Left:
        followOutput = false;
        // Neither key goes before the input line's start; each step back lowers editFloor by one.
        if (cursor > inputStart) {
            if (event->key() == Qt::Key_Backspace) joinLongLineBeforeCursor();
            if (textCursor().position() > inputStart) {
                editFloor = editFloor - 1;
                baseKeyPress(event);
            }
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // The whole input line goes, wherever the cursor stands in it, and the new line goes at
        // its end.
        moveCursorToEnd();
        const int end = textCursor().position();
        if (end > inputStart) {
            // The line as typed and shown: a long one's block breaks are not part of it.
            QString command = textBetween(inputStart, end);
            const bool query = command.contains(QLatin1Char('?'));
            addToHistory(command);
            if (!command.endsWith(QLatin1Char('\n'))) command += QLatin1Char('\n');
            sendLines(command, false);
            // For a query, sendLines has already written the line end and the answer and set both
            // positions, so the Return key itself is not applied.
            if (query) break;
            moveCursorToEnd();
        }
        baseKeyPress(event);
        inputStart = textCursor().position();
        editFloor = int(inputStart);
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
        followOutput = false;
        browseHistory(event->key());
        break;
    case Qt::Key_Escape:
        clearInputLine();
        break;
    case Qt::Key_Tab:
        break;
    default:
        // Typing counts only at or after the input start, and editFloor rises by the length of
        // what was typed.
        if (!event->text().isEmpty() && cursor >= inputStart) {
            const int floor = editFloor;
            baseKeyPress(event);
            editFloor = floor + int(event->text().size());
        }
        break;
    }
    scrollToEnd();
    // Processes pending events after each key in line mode, as the Control path does.
    QCoreApplication::processEvents();
}

void VexoConsole::browseHistory(int key)
{
    if (history.isEmpty()) return;
    const int count = int(history.size());
    // Wraps around: with 3 entries, Up from index 0 goes to 2 and Down from 2 goes to 0; right
    // after a command the index is 3, so Up gives 2.
    if (key == Qt::Key_Up)
        historyIndex = historyIndex >= 1 ? historyIndex - 1 : count - 1;
    else
        historyIndex = historyIndex < count - 1 ? historyIndex + 1 : 0;
    // Keeps the index in range when it was left past the end of a shorter history.
    historyIndex = qBound(0, historyIndex, count - 1);
    clearInputLine();
    followOutput = false;
    // Written without code filtering; it becomes the editable input line, with editFloor at its
    // end.
    writeOnConsole(history.at(historyIndex), false);
    setFocus(Qt::OtherFocusReason);
}

void VexoConsole::insertFromMimeData(const QMimeData* source)
{
    // Both pasted and dropped text go through writeText, so they are sent rather than inserted.
    if (source && source->hasText()) writeText(source->text());
}

QMimeData* VexoConsole::createMimeDataFromSelection() const
{
    // A copied long line comes out whole, without the block breaks of the view.
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    // Uses the same joining as Return, so a long line is copied without the view's block breaks.
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void VexoConsole::dropEvent(QDropEvent* event)
{
    // The base handler is not called, so nothing is inserted at the drop position.
    insertFromMimeData(event->mimeData());
}
