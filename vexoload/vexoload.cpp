/*
 * The main window. It sets up the unit table, its context menu and the progress and status wiring,
 * and keeps its options in conf.ini in the current working folder. Status text goes out through
 * statusChanged to the pane, which then scrolls to its end. A unit's load position gets
 * progressOffset added and reaches the paced overall bar. START needs both a listed unit and a
 * chosen program file. BusyControls counts long operations and disables the controls during them,
 * and closing is refused while any runs.
 */
#include "vexoload.h"

#include "plainmessage.h"
#include "shownprogress.h"
#include "ui_vexoload.h"
#include "unitrules.h"

#include "waits.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

static void initVexoloadResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in a free function called from
    // initWindow.
    Q_INIT_RESOURCE(vexoload);
}

namespace {

const char* const organisation = "Ovelto";
const char* const releaseMonth = "December 2026";

QString settingsFile()
{
    // The file follows the current working folder, not the executable's folder.
    return QDir::currentPath() + QStringLiteral("/conf.ini");
}

QString defaultConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/ovelto/vexoload");
}

} // namespace

QString ConfigSave::text() const
{
    // FileError, and any value not listed, fall through to "error".
    switch (outcome) {
    case Saved:
        return path;
    case CommunicationFailed:
        return QStringLiteral("except error");
    case Aborted:
        return QStringLiteral("aborted");
    case FileError:
        break;
    }
    return QStringLiteral("error");
}

Vexoload::Vexoload(QWidget* parent, QWidget* dialogParentWidget)
    : QMainWindow(parent), ui(new Ui_Vexoload)
{
    // Both constructors share initWindow. This one also turns on the chooser's network mode and
    // its settings.
    initWindow(dialogParentWidget);
    ui->connection->setNetworkMode(true);
    ui->connection->setUseSettings(true);
}

Vexoload::Vexoload(QWidget* parent, const QString& port, const QString& address, QWidget* dialogParentWidget)
    : QMainWindow(parent), ui(new Ui_Vexoload)
{
    initWindow(dialogParentWidget);
    ui->connection->setConnection(port, address);
    // This constructor lists the units for the given port and address at once.
    on_pushButton_connect_clicked();
}

Vexoload::~Vexoload()
{
    // The options are saved on destruction, including a default path chosen from the menu, which
    // is not written when it is chosen.
    writeSettings();
    // The actions are children of unitMenu. Deleting a QObject child first removes it from its
    // parent, so deleting the menu afterwards does not free them twice.
    delete saveConfigAction;
    delete loadConfigAction;
    delete removeUnitAction;
    delete unitMenu;
    delete ui;
}

void Vexoload::initWindow(QWidget* dialogParentWidget)
{
    initVexoloadResources();
    ui->setupUi(this);
    // Messages go to the given widget when there is one, otherwise to the window itself.
    dialogParent = dialogParentWidget ? dialogParentWidget : this;

    QTableWidget* table = ui->tableWidget_vexolist;
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels({QStringLiteral("Address"), QStringLiteral("CPU Card"),
                                      QStringLiteral("Software Version"),
                                      QStringLiteral("Details / Status")});
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);

    unitMenu = new QMenu(this);
    saveConfigAction = new QAction(QStringLiteral("Save configuration into file ..."), unitMenu);
    loadConfigAction = new QAction(QStringLiteral("Load configuration from file ..."), unitMenu);
    removeUnitAction = new QAction(QStringLiteral("Remove unit"), unitMenu);
    unitMenu->addAction(saveConfigAction);
    unitMenu->addAction(loadConfigAction);
    unitMenu->addAction(removeUnitAction);
    // The table then emits customContextMenuRequested instead of showing a menu of its own.
    table->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(table, &QWidget::customContextMenuRequested, this, &Vexoload::showVexoListMenu);
    connect(saveConfigAction, &QAction::triggered, this, &Vexoload::saveConfigIntoFile);
    connect(loadConfigAction, &QAction::triggered, this, &Vexoload::loadConfigFromFile);
    connect(removeUnitAction, &QAction::triggered, this, &Vexoload::removeUnitFromVexoList);

    readSettings();

    // Slots of one signal in one thread run in connection order, so the text is inserted before
    // the pane scrolls.
    connect(this, &Vexoload::statusChanged, ui->textEdit_status, &QTextEdit::insertPlainText);
    connect(this, &Vexoload::statusChanged, this, &Vexoload::refreshTextEditStatus);
    // A unit's load position goes through globalProgress, which adds the offset and re-emits it as
    // currentProgress.
    connect(this, &Vexoload::currentSoftProgress, this, &Vexoload::globalProgress);
    connect(this, &Vexoload::maxProgress, ui->progressBar, &QProgressBar::setMaximum);
    // A line load emits a position a line: the overall bar takes one only when it shows
    // differently, and paints at most once a frame. Its frame's timer is not the window's child:
    // the window's own children are the waits' timers only.
    overallBar = std::make_unique<ovelto::PacedProgress>(ui->progressBar);
    connect(this, &Vexoload::currentProgress, this, [this](int value) { overallBar->show(value); });

    // Nothing is listed or chosen yet, so START stays disabled until updateStartButton finds both.
    progressOffset = 0;
    unitsListed = false;
    programFileChosen = false;
    ui->pushButton_start->setEnabled(false);
    ui->progressBar->setValue(0);

    ui->connection->setSettingsGroup(QStringLiteral("Vexoload-Connection"));
    ui->connection->setUseSettings(true);

    setWindowIcon(QIcon(QStringLiteral(":/Vexoload.ico")));
}

void Vexoload::readSettings()
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Vexoload"));
    // The defaults apply only when a key is missing from conf.ini.
    defaultPath = settings.value(QStringLiteral("defaultPath"), defaultConfigFolder()).toString();
    // The program folder of the Windows original ("C:") is the home folder here.
    h86Path = settings.value(QStringLiteral("h86_path"), QDir::homePath()).toString();
    ui->actionPreserve_VEXO_configuration->setChecked(
        settings.value(QStringLiteral("preserveConfig"), true).toBool());
    // Going through the slots keeps the two save options exclusive.
    if (settings.value(QStringLiteral("saveConfig"), false).toBool())
        on_actionSave_automatically_in_default_path_triggered();
    else
        on_actionDon_t_save_triggered();
    settings.endGroup();
}

void Vexoload::writeSettings()
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Vexoload"));
    settings.setValue(QStringLiteral("defaultPath"), defaultPath);
    settings.setValue(QStringLiteral("h86_path"), h86Path);
    settings.setValue(QStringLiteral("preserveConfig"), ui->actionPreserve_VEXO_configuration->isChecked());
    settings.setValue(QStringLiteral("saveConfig"),
                      ui->actionSave_automatically_in_default_path->isChecked());
    settings.endGroup();
}

void Vexoload::setDefaultPath(const QString& path)
{
    defaultPath = path;
    writeSettings();
}

void Vexoload::setH86Path(const QString& path)
{
    h86Path = path;
    writeSettings();
}

void Vexoload::on_actionSave_automatically_in_default_path_triggered()
{
    // The two save actions act as a pair, one checked and the other cleared.
    ui->actionSave_automatically_in_default_path->setChecked(true);
    ui->actionDon_t_save->setChecked(false);
}

void Vexoload::on_actionDon_t_save_triggered()
{
    ui->actionSave_automatically_in_default_path->setChecked(false);
    ui->actionDon_t_save->setChecked(true);
}

void Vexoload::on_actionDefault_path_triggered()
{
    QString folder = QFileDialog::getExistingDirectory(
        this, QApplication::translate("QApplication", "Select default path"), defaultPath,
        QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty path and leaves the default path as it was.
    if (folder.isEmpty()) return;
    defaultPath = folder;
    vexoload::plainMessage(QMessageBox::Information, this,
                           QApplication::translate("QApplication", "Default Path :"),
                           QApplication::translate("QApplication", "New Path :\n\n") + defaultPath);
}

void Vexoload::on_actionAbout_triggered()
{
    QMessageBox::information(
        this, QApplication::translate("QApplication", "Vexoload :"),
        QStringLiteral("<h2><p>%1 <i>%2</i></p><p>Vexoload version %3</p></h2>")
            .arg(QLatin1String(organisation), QLatin1String(releaseMonth), QStringLiteral(VEXOLOAD_VERSION)));
}

void Vexoload::on_pushButton_h86_clicked()
{
    QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open :"), h86Path,
                                     QStringLiteral("Intel Hex File (*.h86 *.hex);;All files (*)"));
    if (path.isEmpty()) return;
    ui->lineEdit_h86->setText(path);
    h86Path = path;
    programFileChosen = true;
    if (unitsListed) checkSoftwareCompatibility(path);
    updateStartButton();
}

void Vexoload::updateStartButton()
{
    // Both flags are needed: a listed unit and a chosen program file.
    ui->pushButton_start->setEnabled(programFileChosen && unitsListed);
}

void Vexoload::refreshTextEditStatus()
{
    QTextEdit* pane = ui->textEdit_status;
    // insertPlainText writes at the cursor, so the cursor is moved to the end for the next status
    // text.
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
    pane->moveCursor(QTextCursor::End);
    // Repaints the pane while a long operation holds the event loop.
    QCoreApplication::processEvents();
}

void Vexoload::globalProgress(int value)
{
    emit currentProgress(value + progressOffset);
}

void Vexoload::setOverallProgressNow(int value)
{
    overallBar->showNow(value);
}

void Vexoload::wait(int ms)
{
    ovelto::waitWithEvents(ms);
}

int Vexoload::countFileLines(QFile* file)
{
    if (!file || !file->exists()) return 0;
    // A file without a suffix is first counted by binaryImageLineCount. A count of zero or less
    // falls back to counting text lines.
    if (QFileInfo(*file).suffix().isEmpty()) {
        int converted = binaryImageLineCount(file->fileName());
        if (converted > 0) return converted;
    }
    // The file is opened only when closed, and it stays open for the caller.
    if (!file->isOpen()) file->open(QIODevice::ReadOnly | QIODevice::Text);
    // The count always starts at the beginning of the file, and the position is set back to the
    // start afterwards.
    if (!file->isReadable() || !file->seek(0)) return 0;
    int count = 0;
    // A last line without a line end still counts, and an empty file gives 0.
    while (!file->atEnd()) {
        file->readLine();
        ++count;
    }
    file->seek(0);
    qDebug() << file->fileName() << " lines count = " << count;
    return count;
}

// While a long operation runs on the event loop, nothing may start another exchange.
Vexoload::BusyControls::BusyControls(Vexoload& window, BusyWork work)
    : window(window), menuWasEnabled(window.unitMenu->isEnabled()), workBefore(window.busyWork)
{
    // The counter allows nested guards, and the previous kind of work is restored on destruction.
    ++window.busyOperations;
    window.busyWork = work;
    for (QWidget* widget :
         std::initializer_list<QWidget*>{window.ui->pushButton_connect, window.ui->pushButton_h86,
                                         window.ui->pushButton_start, window.ui->connection}) {
        // Each widget's earlier state is recorded and put back exactly, so an inner guard does not
        // enable what an outer one disabled.
        widgets.emplace_back(widget, widget->isEnabled());
        widget->setEnabled(false);
    }
    window.unitMenu->setEnabled(false);
}

Vexoload::BusyControls::~BusyControls()
{
    for (auto& [widget, enabled] : widgets)
        if (widget) widget->setEnabled(enabled);
    window.unitMenu->setEnabled(menuWasEnabled);
    --window.busyOperations;
    window.busyWork = workBefore;
}

QString Vexoload::closeRefusal() const
{
    // A configuration load has no Abort, so the only advice is to wait.
    if (busyWork == BusyWork::ConfigurationLoad)
        return QStringLiteral("Vexoload is loading a configuration into a unit. This cannot be stopped.\n\n"
                              "Close Vexoload once the configuration is loaded.");
    // Only a software load shows a progress window with Abort; saving and restoring a
    // configuration run to their end.
    const auto dialogs = dialogParent->findChildren<QProgressDialog*>();
    // Abort counts as shown when a visible progress dialog under dialogParent holds a visible push
    // button.
    const bool abortShown = std::any_of(dialogs.begin(), dialogs.end(), [](const QProgressDialog* dialog) {
        const auto* abort = dialog->findChild<QPushButton*>();
        return dialog->isVisible() && abort && abort->isVisible();
    });
    if (abortShown)
        return QStringLiteral("Vexoload is still updating the units.\n\n"
                              "Press Abort in the progress window to stop the load of this unit; the "
                              "update goes on with the next units. Close Vexoload once the update has "
                              "ended.");
    return QStringLiteral("Vexoload is still updating the units.\n\n"
                          "The configuration of a unit is being saved or restored; this cannot be "
                          "stopped. Close Vexoload once the update has ended, or press Abort in the "
                          "progress window of a unit's load to stop that load.");
}

void Vexoload::closeEvent(QCloseEvent* event)
{
    // The window closes only when no operation is running.
    if (busyOperations == 0) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    // Not modal to the operation: the box must not hold the work up while it shows.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Vexoload"), closeRefusal(),
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
