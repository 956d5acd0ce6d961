#pragma once

#include "documentposition.h"

#include <port.h>

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTextEdit>

class QDropEvent;
class QKeyEvent;
class QTextCursor;
class QMimeData;
class ScanPortThread;

// The terminal's console: holds the one open port, shows what is sent and received, and sends in
// line mode (GPIB and VISA ports: line by line, the answer of a query read at once) or in stream
// mode (every other port: a reading thread shows what arrives, keys go out byte by byte).
class VexoConsole : public QTextEdit {
    Q_OBJECT
public:
    explicit VexoConsole(QWidget* parent = nullptr);
    ~VexoConsole() override;

    void setSpeed(int speed);
    void setReadOnlyLook(bool on);
    QString& filterCodes(QString& text);
    void sendLines(const QString& text, bool echo);
    void wait(int ms);
    void clearInputLine();
    void keepCursorInInput();

signals:
    void isConnected(bool connected);
    void connected(QString port);
    void disconnected(QString message);

public slots:
    bool start(QString port, QString address);
    bool start(ovelto::Port_ptr port);
    void stopOnError(QString message);
    void stop();
    void pause();
    void clearConsole();
    void write(QString command);
    void writeText(QString text);
    void setLineDelay(int ms);
    void writeOnPort(QString text);
    void writeOnConsole(QString text, bool checkCodes);
    void writeOnConsole(QString text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void lineModeKeyPress(QKeyEvent* event);
    void browseHistory(int key);

private:
    bool lineMode() const;
    void startReading(bool reportError);
    void moveCursorToEnd();
    void baseKeyPress(QKeyEvent* event);
    void handleControlKey(QKeyEvent* event);
    void scrollToEnd();
    void addToHistory(const QString& command);
    void insertAtEnd(QTextCursor& cursor, const QString& text);
    void joinLongLineBeforeCursor();
    QString textBetween(int from, int to) const;

public:
    // A line longer than this goes on in a new block of the document (marked as the line's
    // continuation), so that showing text and editing the input line cost the same whatever the
    // length of the last line; the view wraps long lines anyway.
    static constexpr int longLineBlock = 2048;

protected:
    ovelto::Port_ptr currentPort;
    int speed = 9600;
    int lineDelay = 50;
    ScanPortThread* scanThread = nullptr;
    DocumentPosition inputStart;
    DocumentPosition editFloor;
    bool followOutput = true;
    QStringList history;
    int historyIndex = 0;
    QColor readOnlyColor;

private:
    // Numbers each reading thread, so that signals still queued from a thread that has gone are
    // told apart from the current one's.
    unsigned connectionNumber = 0;
};
