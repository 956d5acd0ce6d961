// The command-file editor: title states, the questions and their Cancel paths, files on disk (zero
// byte, CR LF, UTF-8), files that cannot be read or written, and closing with unsaved changes.
#include "dialog_texteditor.h"

#include "modalscript.h"
#include "testenvironment.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class Editor : public Dialog_textEditor {
public:
    using Dialog_textEditor::Dialog_textEditor;
    using Dialog_textEditor::fileName;
    using Dialog_textEditor::path;
    using Dialog_textEditor::textEdit;

    // Returns the document as plain text; a file read with CR LF line ends comes back with "\n"
    // alone, and that is the form the tests compare against.
    QString text() const { return textEdit->toPlainText(); }
    // Appends at the end of the document, not at the cursor, so successive calls build the text in
    // call order. Because it is an ordinary edit, it marks the document modified and can be
    // undone, which titleFollowsFileAndChanges relies on when it calls undo().
    void type(const QString& text)
    {
        textEdit->moveCursor(QTextCursor::End);
        textEdit->insertPlainText(text);
    }
};

// Returns the whole file, or the marker "<unreadable>" if it cannot be opened. A file that cannot
// be read then fails a comparison visibly instead of matching an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Truncates, then writes. The result is true only when the open succeeds and every byte is
// written, so an empty array gives true on a successful open, because 0 bytes written equals size
// 0.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A Unix socket bound at a path: the name exists, but opening it as a file fails.
class BoundSocket {
public:
    // The socket is created in the initializer. The bind in the body creates the entry at the path
    // in the file system.
    explicit BoundSocket(const QString& path) : fd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // At most sizeof(sun_path) - 1 bytes are copied, and address was value-initialized, so the
        // last byte stays zero and the name is always terminated.
        std::strncpy(address.sun_path, name.constData(), sizeof(address.sun_path) - 1);
        // True only if the socket was created and the bind succeeded. When fd is negative, &&
        // stops before bind is called, and the test checks this flag before relying on the entry.
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    // Closing the descriptor leaves the socket entry in place; it goes away with the temporary
    // folder in cleanup().
    ~BoundSocket()
    {
        if (fd >= 0) ::close(fd);
    }
    bool bound = false;

private:
    int fd;
};

// Lowers the file-size limit of this process while it lives, with SIGXFSZ ignored, so that a write
// past the limit fails with an error instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // saved holds both the soft and the hard limit. Only rlim_cur is lowered below, so the
        // destructor can raise it back to saved without privilege.
        getrlimit(RLIMIT_FSIZE, &saved);
        // The signal is ignored before the limit drops, so a write past the limit makes the write
        // fail instead of the signal's default action ending the process.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit is restored first and the handler second, so the default SIGXFSZ action is
        // never back while the lowered limit holds.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

// Runs as an ordinary user while it lives, so that file modes count: root ignores them. A test run by
// an ordinary user stays as it is.
class OrdinaryUser {
public:
    // wasRoot is captured once, so the destructor changes the user back only when the constructor
    // changed it.
    OrdinaryUser() : wasRoot(::geteuid() == 0)
    {
        // Aborts the whole run rather than continue as root, where the permission checks the test
        // depends on would not apply.
        if (wasRoot && ::seteuid(nobody) != 0) qFatal("cannot leave root");
    }
    ~OrdinaryUser()
    {
        if (wasRoot && ::seteuid(0) != 0) qFatal("cannot return to root");
    }
    // Copies are removed so that only one object ever changes the effective user back in its
    // destructor.
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

private:
    // Only the effective user id changes to this value. The real id stays 0, which is what lets
    // seteuid(0) in the destructor succeed.
    static constexpr uid_t nobody = 65534;
    const bool wasRoot;
};

// 16 * 1024 * 1024 = 16,777,216 bytes. The refusal row in openRefusesWhatSaveWouldChange_data uses
// one byte more, 16,777,217.
constexpr qint64 largestFile = 16 * 1024 * 1024;

} // namespace

// Each test function, and each data row, runs against a fresh temporary folder. The open() helper
// drives the editor's own dialogs to load a file.
class TestVexodeskEditor : public QObject {
    Q_OBJECT

private slots:
    // init and cleanup run around every test function and every data row, so no files carry over
    // from one row to the next.
    void init() { folder = std::make_unique<QTemporaryDir>(); }
    void cleanup() { folder.reset(); }

    void form()
    {
        Editor editor(dir());
        QCOMPARE(editor.windowTitle(), QString("SCPI editor"));
        QCOMPARE(editor.size(), QSize(400, 600));
        QVERIFY(!(editor.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(editor.textEdit->font().family(), QString("Courier"));
        QVERIFY(editor.textEdit->font().fixedPitch());

        // Exactly one menu-bar entry is expected, the File menu, holding the four actions below in
        // this order.
        auto* menuBar = editor.findChild<QMenuBar*>();
        QVERIFY(menuBar);
        QCOMPARE(menuBar->actions().size(), 1);
        QMenu* file = menuBar->actions().first()->menu();
        QCOMPARE(file->title(), QString("&File"));
        const QList<QPair<QString, QKeySequence>> expected{
            {"New", QKeySequence("Ctrl+N")},
            {"Open...", QKeySequence("Ctrl+O")},
            {"Save", QKeySequence("Ctrl+S")},
            {"Save as...", QKeySequence("Ctrl+Shift+S")},
        };
        QCOMPARE(file->actions().size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QAction* action = file->actions().at(i);
            QCOMPARE(action->text(), expected.at(i).first);
            QCOMPARE(action->shortcut(), expected.at(i).second);
            QVERIFY2(!action->icon().isNull(), qPrintable(action->text()));
            // Every action must have the editor as its parent, so the editor owns the actions and
            // deletes them.
            QCOMPARE(action->parent(), &editor);
        }
        // Each icon must load from the resources at 16x16; a resource that is missing gives a null
        // pixmap.
        for (const char* icon : {":/icones/new", ":/icones/open", ":/icones/save", ":/icones/saveAs"})
            QVERIFY2(!QIcon(icon).pixmap(16, 16).isNull(), icon);
        QVERIFY(editor.findChild<QPushButton*>("pushButton_send"));
        QCOMPARE(editor.findChild<QPushButton*>("pushButton_send")->text(), QString("Send"));
    }

    void titleFollowsFileAndChanges()
    {
        // With two dots in the name, the title drops only the last suffix: "setup.old.txt" is
        // shown as "setup.old" (see the title check further down).
        const QString name = dir() + "/setup.old.txt";
        QVERIFY(writeAll(name, "*rst\r\n"));
        Editor editor(dir());
        // Text is typed before any file is open. The title gains no "*" until there is a file
        // name.
        editor.type("volt 1");
        QCOMPARE(editor.windowTitle(), QString("SCPI editor")); // no file, no "*"

        QSignalSpy paths(&editor, &Dialog_textEditor::pathChanged);
        ModalScript script;
        // Because text was typed, the editor first asks whether to discard it (answered Ok), and
        // then shows the file dialog, which returns name. The titles checked below confirm this
        // order.
        script.messageBox(QMessageBox::Ok).fileDialog(name);
        editor.openTxt();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles(), QStringList({"Open", "Open..."}));
        QCOMPARE(script.texts().first(), QString("Modifications has not been saved,\nOpen anyway ?"));
        // The text recorded for the file dialog is the folder the editor was constructed with.
        QCOMPARE(script.texts().last(), dir());
        QCOMPARE(paths.count(), 1);
        QCOMPARE(paths.at(0).at(0).toString(), name);
        QCOMPARE(editor.path, name);
        QCOMPARE(editor.windowTitle(), QString("SCPI editor - setup.old"));
        QVERIFY(!editor.isModified());

        editor.type("x");
        QCOMPARE(editor.windowTitle(), QString("SCPI editor - setup.old*"));
        // Undoing back to the opened text removes the "*" again, so the title follows the
        // document's modified state and not merely whether an edit happened.
        editor.textEdit->undo();
        QCOMPARE(editor.windowTitle(), QString("SCPI editor - setup.old"));
        QCOMPARE(editor.text(), QString("*rst\n"));
    }

    void newAsksWhenModified_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QString>("textAfter");
        // NoButton marks a row in which no question may appear, so no answer is queued for it.
        QTest::newRow("unchanged: no question") << false << QMessageBox::NoButton << QString();
        QTest::newRow("changed, Cancel keeps the text") << true << QMessageBox::Cancel << "abc";
        QTest::newRow("changed, OK clears") << true << QMessageBox::Ok << QString();
    }

    void newAsksWhenModified()
    {
        QFETCH(bool, typed);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QString, textAfter);
        Editor editor(dir());
        if (typed) editor.type("abc");
        ModalScript script;
        if (answer != QMessageBox::NoButton) script.messageBox(answer);
        editor.newTxt();
        MODAL_SCRIPT_DONE(script);
        if (answer != QMessageBox::NoButton) {
            QCOMPARE(script.titles(), QStringList({"Clear"}));
            QCOMPARE(script.texts(),
                     QStringList({"Modifications has not been saved,\nClear editor anyway ?"}));
        }
        QCOMPARE(editor.text(), textAfter);
        // The text stays modified only when Cancel kept it. Both the unchanged case and OK end
        // with an unmodified document.
        QCOMPARE(editor.isModified(), answer == QMessageBox::Cancel);
        // New leaves path at the construction folder when no file was ever opened.
        QCOMPARE(editor.path, dir());
    }

    // After New, fileName is empty and the undo history is cleared, but path keeps the last file
    // opened, so a later dialog starts from that file.
    void newForgetsTheFile()
    {
        const QString name = dir() + "/a.txt";
        QVERIFY(writeAll(name, "a\n"));
        Editor editor(dir());
        open(editor, name);
        editor.newTxt();
        QCOMPARE(editor.windowTitle(), QString("SCPI editor"));
        QVERIFY(editor.fileName.isEmpty());
        QCOMPARE(editor.path, name);
        QVERIFY(!editor.textEdit->document()->isUndoAvailable());
    }

    // The two ways to back out of Open: Cancel in the discard question, or OK there followed by
    // Cancel in the file dialog.
    void openCancelsKeepTheText_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("question");
        QTest::newRow("Cancel in the question") << QMessageBox::Cancel;
        QTest::newRow("OK, then Cancel in the file dialog") << QMessageBox::Ok;
    }

    void openCancelsKeepTheText()
    {
        QFETCH(QMessageBox::StandardButton, question);
        Editor editor(dir());
        editor.type("keep me");
        QSignalSpy paths(&editor, &Dialog_textEditor::pathChanged);
        ModalScript script;
        script.messageBox(question);
        if (question == QMessageBox::Ok) script.fileDialog(QString());
        editor.openTxt();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(editor.text(), QString("keep me"));
        QVERIFY(editor.isModified());
        // A cancelled Open must not emit pathChanged.
        QCOMPARE(paths.count(), 0);
    }

    void openReadsFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // CR LF on disk becomes "\n" in the editor.
        QTest::newRow("CR LF line ends") << QByteArray("syst:err?\r\n*idn?\r\n") << "syst:err?\n*idn?\n";
        QTest::newRow("UTF-8") << QByteArray("disp:text \"20 \xc2\xb5V \xe2\x82\xac\"\n")
                               << QString::fromUtf8("disp:text \"20 µV €\"\n");
        // An empty file opens as empty text, unmodified, and still sets the title.
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void openReadsFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // The suffix is dropped whatever it is, so "commands.cgi" shows in the title as
        // "commands".
        const QString name = dir() + "/commands.cgi";
        QVERIFY(writeAll(name, bytes));
        Editor editor(dir());
        open(editor, name);
        QCOMPARE(editor.text(), text);
        QVERIFY(!editor.isModified());
        QCOMPARE(editor.windowTitle(), QString("SCPI editor - commands"));
    }

    void opensFilesItCannotWrite()
    {
        // Opened for reading only: a file without write permission (for an ordinary user) and the
        // running test program (which not even root may open for writing).
        const QString readOnly = dir() + "/readonly.txt";
        QVERIFY(writeAll(readOnly, "*idn?\n"));
        // Only read bits are set, so an ordinary user cannot write the file, but the editor must
        // still open it.
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        Editor editor(dir());
        open(editor, readOnly);
        QCOMPARE(editor.text(), QString("*idn?\n"));

        // A kernel setting that not even root may open for writing.
        const QString setting = "/proc/sys/kernel/osrelease";
        QFile kernel(setting);
        if (!kernel.open(QIODevice::ReadOnly)) QSKIP("no /proc/sys here");
        const QByteArray release = kernel.readAll();
        kernel.close();
        // Confirms the setting truly cannot be opened for writing before checking that the editor
        // opens it anyway.
        QVERIFY(!kernel.open(QIODevice::ReadWrite));
        open(editor, setting);
        QCOMPARE(editor.text(), QString::fromUtf8(release));
        // fileName holds the full path exactly as the file dialog returned it.
        QCOMPARE(editor.fileName, setting);
    }

    void openRefusesWhatSaveWouldChange_data()
    {
        // Each row holds bytes that a save could not write back unchanged, since saving writes
        // every "\n" as CR LF (see saveWritesCrLfUtf8). reason is text that the refusal message
        // must contain.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // The file of the report: 44 bytes, which a save without any edit cut to 12.
        QTest::newRow("a zero byte") << QByteArray("*rst\r\nvolt 1") + '\0' +
                                            QByteArray("\r\ncurr 2\r\noutp 1\r\nsyst:error?\r\n")
                                     << "zero byte";
        QTest::newRow("Latin-1") << QByteArray("disp:text \"caf\xe9\"\r\n") << "not UTF-8";
        QTest::newRow("a sequence cut at the end") << QByteArray("disp:text \xe2\x82") << "not UTF-8";
        QTest::newRow("an encoded surrogate") << QByteArray("a\xed\xa0\x80z\r\n") << "not UTF-8";
        QTest::newRow("an overlong form") << QByteArray("a\xc0\xafz\r\n") << "not UTF-8";
        QTest::newRow("larger than 16 MiB") << QByteArray(largestFile + 1, 'a') << "larger than 16 MiB";
        // Both carriage-return rows contain a CR that is not followed by LF, including one as the
        // very last byte.
        QTest::newRow("a lone carriage return") << QByteArray("*rst\rvolt 1\r\n") << "carriage return";
        QTest::newRow("a carriage return at the end") << QByteArray("*rst\r\nvolt 1\r") << "carriage return";
        QTest::newRow("a paragraph separator") << QByteArray("a\xe2\x80\xa9z\r\n") << "paragraph separator";
    }

    void openRefusesWhatSaveWouldChange()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString current = dir() + "/current.txt";
        QVERIFY(writeAll(current, "*idn?\r\n"));
        const QString name = dir() + "/refused.txt";
        QVERIFY(writeAll(name, bytes));
        Editor editor(dir());
        open(editor, current);
        // The spy starts after current is open, so only the refused open could count here.
        QSignalSpy paths(&editor, &Dialog_textEditor::pathChanged);

        ModalScript script;
        // current is unmodified, so no discard question is expected: first the file dialog, then
        // the error box.
        script.fileDialog(name).messageBox(QMessageBox::Ok);
        editor.openTxt();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles().last(), QString("Open..."));
        const QString message = script.texts().last();
        QVERIFY2(message.startsWith("Opening text failed :\n") && message.contains(reason),
                 qPrintable(message));
        QCOMPARE(paths.count(), 0);
        // The refused file leaves fileName, path, text and the modified state exactly as the
        // earlier open of current left them.
        QCOMPARE(editor.fileName, current);
        QCOMPARE(editor.path, current);
        QCOMPARE(editor.text(), QString("*idn?\n"));
        QVERIFY(!editor.isModified());

        // "Save" still writes the file that is open, and the refused one is as it was.
        editor.saveTxt();
        QCOMPARE(readAll(current), QByteArray("*idn?\r\n"));
        QCOMPARE(readAll(name), bytes);
    }

    void saveWritesBackWhatWasOpened_data()
    {
        // Each row is opened and saved with no edit, and the bytes on disk must come back
        // identical.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ASCII commands") << QByteArray("*rst\r\nvolt 1\r\n\r\nsyst:err?");
        QTest::newRow("UTF-8") << QByteArray("disp:text \"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c\"\r\n");
        // A leading byte order mark must survive both the open and the save.
        QTest::newRow("a byte order mark") << QByteArray("\xef\xbb\xbf*idn?\r\n");
        QTest::newRow("a no-break space") << QByteArray("disp:text \"1\xc2\xa0V\"\r\n");
        QTest::newRow("a line separator") << QByteArray("disp:text \"a\xe2\x80\xa8z\"\r\n");
    }

    void saveWritesBackWhatWasOpened()
    {
        QFETCH(QByteArray, bytes);
        const QString name = dir() + "/commands.txt";
        QVERIFY(writeAll(name, bytes));
        Editor editor(dir());
        open(editor, name);
        editor.saveTxt();
        QCOMPARE(readAll(name), bytes);
    }

    void openFailureChangesNothing()
    {
        // A socket in the folder: it exists, but opening it fails.
        const QString name = dir() + "/socket.txt";
        BoundSocket socket(name);
        QVERIFY(socket.bound);
        Editor editor(dir());
        editor.type("text");
        QSignalSpy paths(&editor, &Dialog_textEditor::pathChanged);
        ModalScript script;
        // Three dialogs in order: the discard question (text was typed), the file dialog choosing
        // the socket, and the error box.
        script.messageBox(QMessageBox::Ok).fileDialog(name).messageBox(QMessageBox::Ok);
        editor.openTxt();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles().last(), QString("Open..."));
        QVERIFY2(script.texts().last().startsWith("Opening text failed :\n"),
                 qPrintable(script.texts().last()));
        // The message must carry a reason after the fixed prefix, not the prefix alone.
        QVERIFY(script.texts().last().size() > QString("Opening text failed :\n").size());
        QCOMPARE(editor.text(), QString("text"));
        QVERIFY(editor.isModified());
        // A failed open leaves path at the folder and fileName empty, as they were before.
        QCOMPARE(editor.path, dir());
        QVERIFY(editor.fileName.isEmpty());
        QCOMPARE(paths.count(), 0);
    }

    void saveWritesCrLfUtf8()
    {
        // The text does not end in a newline, and none may be added when it is saved.
        const QString text = QString::fromUtf8("disp:text \"µ €\"\n*rst\n\nvolt 1");
        const QString name = dir() + "/out.txt";
        Editor editor(dir());
        editor.type(text);
        QSignalSpy paths(&editor, &Dialog_textEditor::pathChanged);
        {
            // Without a file name, "Save" goes through "Save as...".
            ModalScript script;
            script.fileDialog(name);
            editor.saveTxt();
            MODAL_SCRIPT_DONE(script);
            QCOMPARE(script.titles(), QStringList({"Save as..."}));
        }
        // Each "\n" is written as CR LF and the characters as UTF-8; the last line is written
        // without a line end.
        QCOMPARE(readAll(name), QByteArray("disp:text \"\xc2\xb5 \xe2\x82\xac\"\r\n*rst\r\n\r\nvolt 1"));
        QCOMPARE(paths.count(), 1);
        QCOMPARE(paths.at(0).at(0).toString(), name);
        QCOMPARE(editor.windowTitle(), QString("SCPI editor - out"));

        editor.type("\n*cls");
        QCOMPARE(editor.windowTitle(), QString("SCPI editor - out*"));
        {
            // An empty script: with a file name already set, Save must show no dialog at all.
            ModalScript none;
            editor.saveTxt();
            MODAL_SCRIPT_DONE(none);
        }
        QCOMPARE(readAll(name),
                 QByteArray("disp:text \"\xc2\xb5 \xe2\x82\xac\"\r\n*rst\r\n\r\nvolt 1\r\n*cls"));
        // The second save emits pathChanged again even though the path is the same, which makes
        // the count 2.
        QCOMPARE(paths.count(), 2);
        QCOMPARE(editor.windowTitle(), QString("SCPI editor - out"));

        // A second editor reopens the saved file and must read the same text, so save and open
        // form a round trip.
        Editor again(dir());
        open(again, name);
        QCOMPARE(again.text(), editor.text());
        // Only out.txt may be left in the folder, with no temporary or backup file beside it.
        QCOMPARE(QDir(dir()).entryList(QDir::Files), QStringList({"out.txt"}));
    }

    void saveKeepsTheFilesPermissions()
    {
        const QString name = dir() + "/private.txt";
        QVERIFY(writeAll(name, "old\r\n"));
        const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(name, permissions));
        Editor editor(dir());
        open(editor, name);
        editor.type("new");
        editor.saveTxt();
        // Opening "old\r\n" gives "old\n"; type() appends "new", so the save writes "old\r\nnew".
        QCOMPARE(readAll(name), QByteArray("old\r\nnew"));
        // The User flags describe what the current user may do, not the file's mode bits, so they
        // are masked out and only the Owner, Group and Other bits are compared.
        QCOMPARE(QFile::permissions(name) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 permissions);
    }

    void saveFailures_data()
    {
        QTest::addColumn<QString>("kind");
        // The characters are all ASCII 'x', one byte each. For 20000 and 6000, a 4096-byte limit
        // is set; 6000 is 1904 bytes past it.
        QTest::addColumn<int>("characters"); // typed; above 4096, the file-size limit is set
        QTest::newRow("the running program") << "program" << 10;
        QTest::newRow("a write past the file-size limit") << "limit" << 20000;
        QTest::newRow("a short text past the file-size limit") << "limit" << 6000;
        QTest::newRow("a folder that does not exist") << "folder" << 10;
        QTest::newRow("a folder that takes no new file") << "locked" << 10;
        QTest::newRow("a folder that takes no new file, then a full disk") << "locked" << 20000;
    }

    void saveFailures()
    {
        QFETCH(QString, kind);
        QFETCH(int, characters);
        QString name = dir() + "/old.txt";
        // The old file of the report: 1,300 bytes.
        const QByteArray old = QByteArray("meas:volt?\r\n").repeated(100);
        QVERIFY(writeAll(name, old));
        // The target becomes the running executable, which cannot be opened for writing while it
        // runs (see opensFilesItCannotWrite).
        if (kind == "program") name = QCoreApplication::applicationFilePath();
        if (kind == "locked") {
            // The file may be written, its folder takes no new file: the save cannot go through a
            // temporary file beside it.
            // Group and others alike: the ordinary user keeps root's groups.
            const QFile::Permissions read = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
            const QFile::Permissions write = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
            const QFile::Permissions enter = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
            // The owner (root) keeps write access so the subfolder can be made; group and others
            // get only read and enter, so the ordinary user cannot add entries here either.
            QVERIFY(QFile::setPermissions(dir(), read | enter | QFile::WriteOwner));
            QVERIFY(QDir(dir()).mkdir("locked"));
            name = dir() + "/locked/old.txt";
            QVERIFY(writeAll(name, old));
            // The file is writable for every class, so only writing it in place could succeed.
            QVERIFY(QFile::setPermissions(name, read | write));
            // The locked folder loses every write bit, so it can take no new entry.
            QVERIFY(QFile::setPermissions(dir() + "/locked", read | enter));
        }
        const QByteArray before = readAll(name);

        Editor editor(dir());
        // For "folder" and "program" the editor opens old.txt in the test folder; for the other
        // kinds it opens the target itself.
        open(editor, kind == "folder" || kind == "program" ? dir() + "/old.txt" : name);
        // The document is unmodified after the open, so New asks nothing. It clears fileName but
        // keeps path, and the text typed next makes the document modified.
        editor.newTxt();
        editor.type(QString(characters, QLatin1Char('x')));
        if (kind == "folder") name = dir() + "/missing/new.txt";
        QSignalSpy paths(&editor, &Dialog_textEditor::pathChanged);
        // Recorded so the checks below can prove that a failed save changes neither value.
        const QString fileNameBefore = editor.fileName;
        const QString pathBefore = editor.path;

        ModalScript script;
        script.messageBox(QMessageBox::Ok);
        {
            // The limit and the user change end at the close of this block, so the file is read
            // back below with the normal limit and as the original user.
            std::unique_ptr<FileSizeLimit> limit;
            if (characters > 4096) limit = std::make_unique<FileSizeLimit>(4096);
            std::unique_ptr<OrdinaryUser> user;
            if (kind == "locked") user = std::make_unique<OrdinaryUser>();
            // Saves straight to name, with no file dialog, so the only dialog expected is the
            // error box.
            editor.saveAs(name);
        }
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles(), QStringList({"Save"}));
        QVERIFY2(script.texts().first().startsWith("Saving text failed :\n"),
                 qPrintable(script.texts().first()));
        // The reason is named.
        const QString reason = script.texts().first().mid(QString("Saving text failed :\n").size());
        // "Unknown error" is excluded because it is the text a Qt device reports when no error
        // string was set.
        QVERIFY2(!reason.isEmpty() && reason != "Unknown error", qPrintable(reason));
        QCOMPARE(paths.count(), 0);
        QVERIFY(editor.isModified());
        QCOMPARE(editor.fileName, fileNameBefore);
        QCOMPARE(editor.path, pathBefore);
        // The target must still hold its old bytes. The folder case is skipped because its target
        // does not exist.
        if (kind != "folder") QCOMPARE(readAll(name), before);
        // A failed write under the size limit must leave no partial or temporary file in the
        // folder.
        if (kind == "limit") QCOMPARE(QDir(dir()).entryList(QDir::Files), QStringList({"old.txt"}));
        if (kind == "locked")
            QCOMPARE(QDir(dir() + "/locked").entryList(QDir::Files), QStringList({"old.txt"}));
    }

    void sendHandsOnTheWholeText()
    {
        Editor editor(dir());
        editor.type("*rst\n\n  volt 1  \n");
        QSignalSpy sent(&editor, &Dialog_textEditor::writeTextRequested);
        editor.findChild<QPushButton*>("pushButton_send")->click();
        QCOMPARE(sent.count(), 1);
        // The text is handed on whole and unchanged, including blank lines and leading and
        // trailing spaces.
        QCOMPARE(sent.at(0).at(0).toString(), QString("*rst\n\n  volt 1  \n"));
    }

    void closeAsksWhenModified_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("unchanged, close button") << false << false << QMessageBox::NoButton << true;
        QTest::newRow("unchanged, Escape") << false << true << QMessageBox::NoButton << true;
        QTest::newRow("changed, close button, Cancel") << true << false << QMessageBox::Cancel << false;
        QTest::newRow("changed, close button, OK") << true << false << QMessageBox::Ok << true;
        QTest::newRow("changed, Escape, Cancel") << true << true << QMessageBox::Cancel << false;
        QTest::newRow("changed, Escape, OK") << true << true << QMessageBox::Ok << true;
    }

    void closeAsksWhenModified()
    {
        QFETCH(bool, typed);
        QFETCH(bool, escape);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, closed);
        // owner is the parent, so an editor that stays open is deleted together with owner when
        // the test function returns.
        QWidget owner;
        // The QPointer becomes null once the editor is deleted, which WA_DeleteOnClose triggers
        // after it closes.
        QPointer<Editor> editor = new Editor(dir(), &owner);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->show();
        if (typed) editor->type("unsaved");
        ModalScript script;
        if (answer != QMessageBox::NoButton) script.messageBox(answer);
        // Escape is sent to the text edit and must reach the dialog's close path, asking the same
        // question as the close button.
        if (escape)
            QTest::keyClick(editor->textEdit, Qt::Key_Escape);
        else
            editor->close();
        MODAL_SCRIPT_DONE(script);
        if (answer != QMessageBox::NoButton) {
            QCOMPARE(script.titles(), QStringList({"Close"}));
            QCOMPARE(script.texts(),
                     QStringList({"Modifications has not been saved,\nClose editor anyway ?"}));
        }
        if (closed) {
            // Deletion on close happens later, in the event loop, so the check waits for it (up to
            // 30 seconds) rather than testing at once.
            QTRY_VERIFY_WITH_TIMEOUT(!editor, 30000); // deleted on close
        } else {
            QVERIFY(editor && editor->isVisible());
            QCOMPARE(editor->text(), QString("unsaved"));
        }
    }

private:
    QString dir() const { return folder->path(); }

    // Answers the discard question only when the editor is modified, then picks name in the file
    // dialog, and fails the test unless the file became the open one.
    void open(Editor& editor, const QString& name)
    {
        ModalScript script;
        if (editor.isModified()) script.messageBox(QMessageBox::Ok);
        script.fileDialog(name);
        editor.openTxt();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(editor.fileName, name);
    }

    std::unique_ptr<QTemporaryDir> folder;
};

OVELTO_QT_TEST_MAIN(TestVexodeskEditor, ovelto::Program::Vexodesk, "Vexodesk")

#include "test_editor.moc"
