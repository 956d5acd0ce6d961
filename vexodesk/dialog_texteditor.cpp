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
#include <QVBoxLayout>

namespace {

const QString fileFilter = QStringLiteral("Text files (*.txt *.cgi)");

// Command files keep Windows line ends on disk.
QByteArray onDisk(const QString& text)
{
    return QString(text).replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8();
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

    // Read-only: opening never needs the right to write the file.
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QMessageBox::warning(this, QStringLiteral("Open..."),
                             QStringLiteral("Opening text failed :\n") + file.errorString());
        updateTitle();
        return;
    }
    const QByteArray bytes = file.readAll();

    emit pathChanged(name);
    path = fileName = name;

    textEdit->clear();
    const qsizetype zero = bytes.indexOf('\0');
    textEdit->insertPlainText(QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero)));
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
        QSaveFile file(name);
        file.setDirectWriteFallback(true); // a writable file in a folder that is not
        const QByteArray bytes = onDisk(textEdit->toPlainText());
        if (!file.open(QIODevice::WriteOnly)) {
            failure = file.errorString();
        } else if (file.write(bytes) != bytes.size() || !file.commit()) {
            // A short write is a count, not an error: without this check commit() would keep a cut file.
            failure = file.errorString();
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
