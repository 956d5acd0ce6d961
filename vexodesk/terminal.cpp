/*
 * Builds the main window around a console and a connection chooser, and keeps a column of user
 * command buttons. The line delay, window state, geometry and button functions are read from an
 * ini file in the working directory when the window is built, and written back in the destructor.
 * The console does all the port work: the connect button hands it the chooser's speed, port and
 * address, and its isConnected signal switches the chooser, both connection buttons and the window
 * icon. Every user button, whether loaded, added from the context menu or handed back by the
 * buttons manager, goes through placeButton. placeButton records the button in userButtons and
 * wires its clicks to the console's write. The order of userButtons is the order the buttons are
 * saved in, as Button_0, Button_1 and onward.
 */
#include "terminal.h"

#include "dialog_texteditor.h"
#include "editablepushbutton.h"
#include "ui_terminal.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <limits>
#include <map>

// Called from the constructor, so the icons in the vexodesk resource file can be found by their
// ':/' paths before the first one is loaded.
static void initVexodeskResources()
{
    Q_INIT_RESOURCE(vexodesk);
}

namespace {

const char* const settingsGroup = "Vexodesk";
const char* const organisation = "Ovelto";
const char* const releaseMonth = "December 2026";
// A button's settings key is this prefix followed by its index in userButtons, written without
// leading zeros.
const QString buttonKeyPrefix = QStringLiteral("Button_");

} // namespace

Terminal::Terminal(QWidget* parent) : QMainWindow(parent), ui(new Ui_Terminal)
{
    initVexodeskResources();
    ui->setupUi(this);

    setWindowIcon(QIcon(QStringLiteral(":/vexodeskOff.ico")));
    setWindowTitle(QStringLiteral("Vexo Terminal"));
    ui->mainToolBar->hide();

    QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("?"));
    QAction* helpAction = helpMenu->addAction(QStringLiteral("help"));
    QAction* aboutAction = helpMenu->addAction(QStringLiteral("about"));
    connect(helpAction, &QAction::triggered, this, &Terminal::help);
    connect(aboutAction, &QAction::triggered, this, &Terminal::about);

    ui->frame->setUseSettings(true);
    ui->frame->setTerminal(true);

    // The fixed error-query button can be neither removed nor edited, and it is not in
    // userButtons, so it is never saved or cleared with the others.
    ui->pushButton_systError->setFunction(QStringLiteral("syst:&error?\n"));
    ui->pushButton_systError->setRemovable(false);
    ui->pushButton_systError->setEditable(false);

    ui->layout_buttons->setAlignment(ui->pushButton_systError, Qt::AlignTop);
    ui->layout_buttons->setAlignment(Qt::AlignTop);

    ui->widget_customButtons->setToolTip(QStringLiteral("right-click to add custom button"));

    // Done before loadSettings, so a restored line delay that differs from the spin box's value
    // reaches the console through valueChanged.
    connectSignals();

    ui->pushButton_disconnect->setEnabled(false);

    // Relative to the working directory at start-up, not to the executable: starting from another
    // folder reads and writes another conf.ini.
    settingsFilePath = QDir::currentPath() + QStringLiteral("/conf.ini");
    loadSettings();

    ui->layout_buttons->setContentsMargins(0, 0, 0, 0);
}

Terminal::~Terminal()
{
    // Saved first, while the buttons and the window's geometry are all still in place.
    saveSettings();
    // The console's own destructor would report the disconnection into a window that is half gone.
    disconnect(ui->textEdit, nullptr, this, nullptr);
    ui->textEdit->stop();
    delete ui;
}

void Terminal::connectSignals()
{
    VexoConsole* console = ui->textEdit;
    // One isConnected(bool) drives four receivers: true disables the chooser and the connect
    // button, enables disconnect and shows the connected icon; false turns each back.
    connect(console, &VexoConsole::isConnected, ui->frame, &QWidget::setDisabled);
    connect(console, &VexoConsole::isConnected, ui->pushButton_connect, &QWidget::setDisabled);
    connect(console, &VexoConsole::isConnected, ui->pushButton_disconnect, &QWidget::setEnabled);
    connect(console, &VexoConsole::isConnected, this, &Terminal::setIcon);
    connect(ui->spinBox_lineDelay, &QSpinBox::valueChanged, console, &VexoConsole::setLineDelay);
    connect(ui->pushButton_clearScreen, &QPushButton::clicked, console, &VexoConsole::clearConsole);
    // qOverload picks the clicked signal that carries a string, not QPushButton's clicked(bool).
    connect(ui->pushButton_systError, qOverload<const QString&>(&EditablePushButton::clicked), console,
            &VexoConsole::write);
    ui->widget_customButtons->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->widget_customButtons, &QWidget::customContextMenuRequested, this,
            &Terminal::showButtonsWidgetMenu);
}

void Terminal::loadSettings()
{
    QSettings settings(settingsFilePath, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(settingsGroup));
    // With no saved value the delay is 50 ms.
    ui->spinBox_lineDelay->setValue(settings.value(QStringLiteral("LineDelay"), 50).toInt());
    // Version 0 matches the saveState(0) written at the close.
    restoreState(settings.value(QStringLiteral("State")).toByteArray(), 0);
    restoreGeometry(settings.value(QStringLiteral("Geometry")).toByteArray());

    // Only the button keys the file holds below the count, in the order of their numbers: a large
    // count does not make the start walk through billions of absent keys. A count that is not one (not
    // a number, negative, beyond an int) reads every button key present, so that the buttons are
    // shown and written back at the close rather than lost to it.
    bool isCount = false;
    // Read as text, then parsed, so that a value that is not a number sets isCount to false
    // instead of reading as 0. For example, ButtonsCount=3 with keys Button_0, Button_2, Button_5
    // and Button_07 loads Button_0, then Button_2.
    const qlonglong count = settings.value(QStringLiteral("ButtonsCount"), 0).toString().toLongLong(&isCount);
    const bool readEveryKey = !isCount || count < 0 || count > std::numeric_limits<int>::max();
    // Sorted by number, so the buttons come back in index order whatever order childKeys lists the
    // keys in.
    std::map<int, QString> functions;
    for (const QString& key : settings.childKeys()) {
        if (!key.startsWith(buttonKeyPrefix)) continue;
        bool isNumber = false;
        const QString digits = key.mid(buttonKeyPrefix.size());
        const int n = digits.toInt(&isNumber);
        // Comparing with QString::number rejects forms such as "07" or "+7", so two keys can never
        // land on the same index.
        if (!isNumber || n < 0 || (!readEveryKey && n >= count) || QString::number(n) != digits) continue;
        functions[n] = settings.value(key).toString();
    }
    for (const auto& [n, function] : functions) {
        // Empty functions are skipped, and saveSettings numbers the remaining buttons from 0, so
        // gaps and empties are gone from the file after the next close.
        if (function.isEmpty()) continue;
        addButton()->setFunction(function);
    }
    settings.endGroup();
}

void Terminal::saveSettings()
{
    QSettings settings(settingsFilePath, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(settingsGroup));
    settings.setValue(QStringLiteral("LineDelay"), ui->spinBox_lineDelay->value());
    settings.setValue(QStringLiteral("State"), saveState(0));
    settings.setValue(QStringLiteral("Geometry"), saveGeometry());
    // Button keys left over at or above this count are not removed from the file; loadSettings
    // ignores them because of the count.
    settings.setValue(QStringLiteral("ButtonsCount"), int(userButtons.size()));
    for (int n = 0; n < userButtons.size(); ++n)
        settings.setValue(buttonKeyPrefix + QString::number(n), userButtons.at(n)->function());
    settings.endGroup();
}

QString Terminal::loadFilePath()
{
    QSettings settings(settingsFilePath, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(settingsGroup));
    // Falls back to the user's documents folder until an editor has reported a path.
    return settings
        .value(QStringLiteral("FilePath"),
               QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .toString();
}

// Reached from an editor's pathChanged, so the next editor opens where the last one was.
void Terminal::setFilePath(QString path)
{
    QSettings settings(settingsFilePath, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(settingsGroup));
    settings.setValue(QStringLiteral("FilePath"), path);
    settings.endGroup();
}

void Terminal::on_pushButton_connect_clicked()
{
    // The speed is set first, because start applies it to the port it opens.
    ui->textEdit->setSpeed(ui->frame->speed());
    const QString address = ui->frame->address();
    const QString port = ui->frame->port();
    ui->textEdit->start(port, address);
}

void Terminal::on_pushButton_disconnect_clicked()
{
    ui->textEdit->stop();
}

void Terminal::setIcon(bool connected)
{
    setWindowIcon(QIcon(connected ? QStringLiteral(":/vexodesk.ico") : QStringLiteral(":/vexodeskOff.ico")));
}

void Terminal::on_pushButton_openTextEditor_clicked()
{
    const QString path = loadFilePath();
    // Each click opens another editor as a child of the window, so closeEvent finds it;
    // WA_DeleteOnClose deletes it once it is closed.
    auto* editor = new Dialog_textEditor(path, this);
    editor->setWindowIcon(QIcon(QStringLiteral(":/vexodesk.ico")));
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &Dialog_textEditor::writeTextRequested, ui->textEdit, &VexoConsole::writeText);
    connect(editor, &Dialog_textEditor::pathChanged, this, &Terminal::setFilePath);
    editor->show();
    editor->raise();
}

void Terminal::about()
{
    QMessageBox::information(
        this, QStringLiteral("Vexo Terminal"),
        QStringLiteral("<h2><p><i>%1 - %2</i></p><p>version %3</p></h2>")
            .arg(QLatin1String(organisation), QLatin1String(releaseMonth), QStringLiteral(VEXODESK_VERSION)),
        QMessageBox::Ok, QMessageBox::NoButton);
}

void Terminal::help()
{
    // The manual is looked for beside the executable, not in the working directory that holds
    // conf.ini.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QCoreApplication::applicationDirPath() +
                                                  QStringLiteral("/Vexodesk_UserManual.pdf")));
}

void Terminal::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Whether the vertical scroll bar shows can change with the height, and the minimum width
    // depends on it.
    resizeScrollArea();
}

void Terminal::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    keepOnScreen();
}

// For example, with a free area of 1920 pixels wide, a frame 800 wide at x=1500 and 8 pixels of
// decoration, the width stays 792 and x is bounded to 1920 - 800 = 1120. Shrinking first keeps
// each qBound's upper limit at or above its lower limit.
void Terminal::keepOnScreen()
{
    // A geometry saved on a larger screen, or by a window that had grown past its screen, is moved
    // and shrunk into the free area of the screen the window is on, frame included.
    const QScreen* shownOn = screen();
    if (!shownOn) return; // no screen at all
    const QRect available = shownOn->availableGeometry();
    const QRect frame = frameGeometry();
    if (available.contains(frame)) return;
    const QSize decoration = frame.size() - size();
    resize(size().boundedTo(available.size() - decoration));
    const QSize outer = size() + decoration;
    // right() and bottom() are the last pixel inside, hence the +1 when the outer size is fitted
    // against them.
    move(qBound(available.left(), frame.left(), available.right() + 1 - outer.width()),
         qBound(available.top(), frame.top(), available.bottom() + 1 - outer.height()));
}

void Terminal::closeEvent(QCloseEvent* event)
{
    // Direct children only: every editor is created with this window as its parent.
    const QList<Dialog_textEditor*> editors =
        findChildren<Dialog_textEditor*>(QString(), Qt::FindDirectChildrenOnly);
    for (Dialog_textEditor* editor : editors) {
        if (editor->isVisible() && !editor->mayClose()) { // a closed one only waits to be deleted
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
    // The editors go with the window. Hidden, they are not closed once more when the program quits,
    // which would ask again about the changes the user has just agreed to lose.
    if (event->isAccepted())
        for (Dialog_textEditor* editor : editors)
            editor->hide();
}

// setButtons passes Qt::UniqueConnection because it hands over buttons that may already be placed;
// a second identical connection would send each click twice.
void Terminal::placeButton(EditablePushButton* button, Qt::ConnectionType type)
{
    userButtons.append(button);
    // Stretch 0 with top alignment keeps the buttons stacked from the top instead of spread over
    // the column.
    ui->layout_buttons->addWidget(button, 0);
    ui->layout_buttons->setAlignment(button, Qt::AlignTop);
    connect(button, qOverload<const QString&>(&EditablePushButton::clicked), ui->textEdit,
            &VexoConsole::write, type);
    connect(button, &EditablePushButton::removeQuery, this, &Terminal::removeButton, type);
    connect(button, &EditablePushButton::changed, this, &Terminal::resizeScrollArea, type);
}

EditablePushButton* Terminal::addButton()
{
    auto* button = new EditablePushButton(this, true);
    placeButton(button, Qt::AutoConnection);
    return button;
}

void Terminal::showButtonsWidgetMenu()
{
    QMenu menu;
    QAction* add = menu.addAction(QStringLiteral("Add button"));
    QAction* clearAll = menu.addAction(QStringLiteral("Clear all buttons"));
    QAction* manage = menu.addAction(QStringLiteral("Manage buttons ..."));
    manage->setVisible(false);
    // Clearing is offered only while there are user buttons.
    clearAll->setEnabled(!userButtons.isEmpty());
    manage->setEnabled(!userButtons.isEmpty());

    // exec blocks until a choice is made; a dismissed menu returns null.
    QAction* chosen = menu.exec(QCursor::pos());
    if (!chosen) return;
    if (chosen == add) {
        auto* button = new EditablePushButton(this, true);
        // A button whose set() returns false is deleted before it is placed, so it never enters
        // userButtons or the saved list.
        if (button->set())
            placeButton(button, Qt::AutoConnection);
        else
            delete button;
    } else if (chosen == clearAll) {
        if (QMessageBox::warning(this, QStringLiteral("Clear all"),
                                 QStringLiteral("Remove all defined buttons ?"),
                                 QMessageBox::Ok | QMessageBox::Abort) == QMessageBox::Ok)
            removeAllButtons();
    } else if (chosen == manage) {
        ButtonsManager manager(this);
        manager.setButtons(userButtons);
        if (manager.exec() == QDialog::Accepted) setButtons(manager.buttons());
    }
    resizeScrollArea();
}

void Terminal::removeButton()
{
    // Hidden at once, but deleted 10 ms later through deleteLater, so the removeQuery signal that
    // called this slot returns before its sender goes.
    if (auto* button = qobject_cast<EditablePushButton*>(sender())) {
        userButtons.removeAll(button);
        button->hide();
        QTimer::singleShot(10, button, &QObject::deleteLater);
    }
    resizeScrollArea();
}

void Terminal::removeAllButtons()
{
    // Deleted at once, since no signal of theirs is running here; the layout drops each widget as
    // it is deleted.
    qDeleteAll(userButtons);
    userButtons.clear();
    resizeScrollArea();
}

void Terminal::setButtons(const QList<EditablePushButton*>& buttons)
{
    // Buttons missing from the new list are deleted; the ones kept are placed again in the new
    // list's order.
    for (EditablePushButton* button : std::as_const(userButtons))
        if (!buttons.contains(button)) delete button;
    userButtons.clear();
    for (EditablePushButton* button : buttons) {
        // The window becomes the owner of each button, whatever parent it had in the manager.
        button->setParent(this);
        placeButton(button, Qt::UniqueConnection);
    }
}

void Terminal::resizeScrollArea()
{
    // For example, a widest size hint of 120 with a visible 17-pixel scroll bar gives a minimum of
    // 120 + 13 + 17 = 150.
    int width = ui->pushButton_systError->sizeHint().width();
    for (const EditablePushButton* button : std::as_const(userButtons))
        width = qMax(width, button->sizeHint().width());
    int minimum = width + 13;
    if (ui->buttonsScrollArea->verticalScrollBar()->isVisible())
        minimum += ui->buttonsScrollArea->verticalScrollBar()->width();
    ui->buttonsScrollArea->setMinimumWidth(minimum);
}
