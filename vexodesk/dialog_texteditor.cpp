#include "dialog_texteditor.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

const QString fileFilter = QStringLiteral("Text files (*.txt *.cgi)");

// Larger command files are not opened: the editor would take seconds and gigabytes to show them.
constexpr qint64 largestFile = 16 * 1024 * 1024;
const QString tooLarge = QStringLiteral("The file is larger than 16 MiB.");

// Command files keep Windows line ends on disk.
QByteArray onDisk(const QString& text)
{
    return QString(text).replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8();
}

// The document's text as the file holds it: unlike toPlainText(), no-break spaces and line
// separators stay as they are; only the breaks between blocks become line ends.
QString savedText(const QTextDocument* document)
{
    return document->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

// A carriage return without its line feed, or a paragraph separator, would become a block break of
// the document, and a save would write it back as "\r\n".
QString unkeptLineBreak(const QString& text)
{
    for (qsizetype at = text.indexOf(QLatin1Char('\r')); at >= 0;
         at = text.indexOf(QLatin1Char('\r'), at + 1))
        if (at + 1 == text.size() || text.at(at + 1) != QLatin1Char('\n'))
            return QStringLiteral("The file holds a carriage return without its line feed: the editor "
                                  "could not save it back unchanged.");
    if (text.contains(QChar::ParagraphSeparator))
        return QStringLiteral("The file holds a paragraph separator (U+2029): the editor could not "
                              "save it back unchanged.");
    return QString();
}

// A short write is a count, not an error: the disk filled or a limit was reached. Writing the rest
// then fails at once and leaves the reason in the file's error, which commit() also heeds.
bool writeWhole(QSaveFile& file, const QByteArray& bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0) return false;
        written += count;
    }
    return true;
}

} // namespace

// Outside any namespace: Q_INIT_RESOURCE declares the resource function where it stands.
static void initResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(vexodesk);
        return true;
    }();
    Q_UNUSED(done);
}

Dialog_textEditor::Dialog_textEditor(const QString& path, QWidget* parent)
    : QDialog(parent), path(path), textEdit(new QPlainTextEdit(this))
{
    initResources();
    auto* menuBar = new QMenuBar(this);
    QMenu* fileMenu = menuBar->addMenu(QStringLiteral("&File"));
    const struct {
        const char* icon;
        const char* text;
        QKeySequence shortcut;
        void (Dialog_textEditor::*slot)();
    } actions[] = {
        {":/icones/new", "New", QKeySequence(Qt::CTRL | Qt::Key_N), &Dialog_textEditor::newTxt},
        {":/icones/open", "Open...", QKeySequence(Qt::CTRL | Qt::Key_O), &Dialog_textEditor::openTxt},
        {":/icones/save", "Save", QKeySequence(Qt::CTRL | Qt::Key_S), &Dialog_textEditor::saveTxt},
        {":/icones/saveAs", "Save as...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
         &Dialog_textEditor::saveTxtAs},
    };
    for (const auto& entry : actions) {
        auto* action =
            new QAction(QIcon(QString::fromLatin1(entry.icon)), QString::fromLatin1(entry.text), this);
        action->setShortcut(entry.shortcut);
        connect(action, &QAction::triggered, this, entry.slot);
        fileMenu->addAction(action);
    }

    textEdit->setObjectName(QStringLiteral("textEdit"));
    connect(textEdit, &QPlainTextEdit::textChanged, this, &Dialog_textEditor::on_textEdit_textChanged);
    connect(textEdit->document(), &QTextDocument::undoAvailable, this,
            &Dialog_textEditor::updateTxtHasChanged);

    QFont font(QStringLiteral("Courier"));
    font.setFixedPitch(true);
    textEdit->setFont(font);
    textEdit->document()->setDefaultFont(font);

    auto* send = new QPushButton(QStringLiteral("Send"), this);
    send->setObjectName(QStringLiteral("pushButton_send"));
    connect(send, &QPushButton::clicked, this, &Dialog_textEditor::on_pushButton_send_clicked);

    auto* outer = new QVBoxLayout;
    outer->setContentsMargins(0, 0, 0, 1);
    outer->addWidget(menuBar);
    auto* inner = new QVBoxLayout;
    inner->addWidget(textEdit);
    inner->addWidget(send);
    outer->addLayout(inner);
    setLayout(outer);

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    updateTitle();
    resize(400, 600);
}

void Dialog_textEditor::updateTitle()
{
    QString title = QStringLiteral("SCPI editor");
    if (!fileName.isEmpty()) {
        title += QStringLiteral(" - ") + QFileInfo(fileName).completeBaseName();
        if (modified) title += QLatin1Char('*');
    }
    setWindowTitle(title);
}

void Dialog_textEditor::on_textEdit_textChanged()
{
    modified = true;
    updateTitle();
}

void Dialog_textEditor::updateTxtHasChanged(bool available)
{
    modified = available;
    updateTitle();
}

void Dialog_textEditor::newTxt()
{
    if (modified &&
        QMessageBox::warning(this, QStringLiteral("Clear"),
                             QStringLiteral("Modifications has not been saved,\nClear editor anyway ?"),
                             QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    fileName.clear();
    textEdit->clear();
    textEdit->document()->clearUndoRedoStacks();
    modified = false;
    updateTitle();
}

void Dialog_textEditor::openTxt()
{
    if (modified && QMessageBox::warning(this, QStringLiteral("Open"),
                                         QStringLiteral("Modifications has not been saved,\nOpen anyway ?"),
                                         QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Open..."), path, fileFilter);
    if (name.isEmpty()) return;

    // Read-only: opening never needs the right to write the file. Only a file that "Save" would write
    // back as it was is opened: UTF-8 text without a zero byte, of a size the editor can hold, whose
    // every line break is one the document keeps as a line end.
    QFile file(name);
    QString failure;
    QString text;
    if (!file.open(QIODevice::ReadOnly)) {
        failure = file.errorString();
    } else if (file.size() > largestFile) {
        failure = tooLarge;
    } else {
        const QByteArray bytes = file.readAll();
        // The file may still grow while it is read, or not know its size.
        if (bytes.size() > largestFile) {
            failure = tooLarge;
        } else if (bytes.contains('\0')) {
            failure = QStringLiteral("The file holds a zero byte: it is not a text the editor could save "
                                     "back unchanged.");
        } else {
            // A byte order mark stays in the text, so that a save writes it back.
            QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                               QStringConverter::Flag::ConvertInitialBom);
            text = decoder(bytes);
            if (decoder.hasError())
                failure = QStringLiteral("The file is not UTF-8 text: the editor could not save it back "
                                         "unchanged.");
            else
                failure = unkeptLineBreak(text);
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        }
    }
    if (!failure.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Open..."),
                             QStringLiteral("Opening text failed :\n") + failure);
        updateTitle();
        return;
    }

    emit pathChanged(name);
    path = fileName = name;

    textEdit->clear();
    textEdit->insertPlainText(text);
    textEdit->document()->clearUndoRedoStacks();
    modified = false;
    updateTitle();
}

void Dialog_textEditor::saveAs(const QString& name)
{
    // A file that exists must be writable as it is (a running program, say, is not), even though the
    // text goes to a new file that replaces it only once every byte is on disk.
    QString failure;
    QFile existing(name);
    if (existing.exists() && !existing.open(QIODevice::WriteOnly | QIODevice::Append))
        failure = existing.errorString();
    existing.close();

    if (failure.isEmpty()) {
        // Never in place: where no new file can be made beside it, the save fails and the old file
        // stays whole.
        QSaveFile file(name);
        file.setDirectWriteFallback(false);
        const QByteArray bytes = onDisk(savedText(textEdit->document()));
        // Unbuffered, so that every write reports its own failure: commit() does not heed a failure
        // to flush a buffer and would put a cut file in place of the old one.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            failure = file.errorString();
        } else if (!writeWhole(file, bytes) || !file.commit()) {
            failure = file.error() == QFileDevice::NoError
                          ? QStringLiteral("Not every byte could be written.")
                          : file.errorString();
            file.cancelWriting();
        }
    }

    if (failure.isEmpty()) {
        path = fileName = name;
        modified = false;
        emit pathChanged(path);
    } else {
        QMessageBox::warning(this, QStringLiteral("Save"), QStringLiteral("Saving text failed :\n") + failure,
                             QMessageBox::Ok, QMessageBox::NoButton);
    }
    updateTitle();
}

void Dialog_textEditor::saveTxtAs()
{
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save as..."), path, fileFilter);
    if (!name.isEmpty()) saveAs(name);
}

void Dialog_textEditor::saveTxt()
{
    if (fileName.isEmpty())
        saveTxtAs();
    else
        saveAs(fileName);
}

void Dialog_textEditor::on_pushButton_send_clicked()
{
    emit writeTextRequested(textEdit->toPlainText());
}

bool Dialog_textEditor::mayClose()
{
    return !modified ||
           QMessageBox::warning(this, QStringLiteral("Close"),
                                QStringLiteral("Modifications has not been saved,\nClose editor anyway ?"),
                                QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void Dialog_textEditor::reject()
{
    if (mayClose()) QDialog::reject();
}
