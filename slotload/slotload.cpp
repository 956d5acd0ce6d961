/*
 * Builds the main window of the module loader, connects its signals, and keeps a few settings in
 * an INI file in the current folder. Both constructors go through setupWindow and registerLog; the
 * preset one then fills the connection and model fields and starts a search at once. The program
 * file kind, "Z" or "FPGA", is stored in the settings and read back each time it is needed, so the
 * radio buttons, the file filter and the USB state all follow the stored value. A failure to write
 * the log or the settings is reported once in the status pane.
 */
#include "slotload.h"

#include "qlogger.h"
#include "ui_slotload.h"

#include "shownprogress.h"

#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCursor>
#include <QVBoxLayout>

// Kept outside any namespace, because Q_INIT_RESOURCE cannot be used inside one.
static void initSlotloadResources()
{
    Q_INIT_RESOURCE(slotload);
}

namespace {

const char* const organisation = "Ovelto";
const char* const releaseMonth = "December 2026";
// The same module name search.cpp logs under, so both write to the one registered file.
const char* const logModule = "Slotload";

// Taken afresh at each use: the working folder may change while the program runs.
QString settingsFile()
{
    return QDir::currentPath() + QStringLiteral("/conf.ini");
}

} // namespace

Slotload::Slotload(QWidget* parent, QWidget* dialogParentWidget) : QMainWindow(parent), ui(new Ui_Slotload)
{
    // setupWindow selects the "Slotload-Connection" group; this constructor then switches to
    // "Connection" and turns stored settings on.
    setupWindow(dialogParentWidget);
    setWindowIcon(QIcon(QStringLiteral(":/SlotLdr.ico")));
    ui->connection->setSettingsGroup(QStringLiteral("Connection"));
    ui->connection->setUseSettings(true);
    ui->connection->setUsbTmcVisible(false);
    ui->connection->setNetwork(true);
    ui->connection->setNetworkMode(true);
    registerLog();
}

Slotload::Slotload(QWidget* parent, const QString& port, const QString& address, const QString& moduleName,
                   QWidget* dialogParentWidget)
    : QMainWindow(parent), ui(new Ui_Slotload)
{
    setupWindow(dialogParentWidget);
    ui->connection->setUsbTmcVisible(true);
    // The stored choice is loaded first, so that it does not replace the preset.
    ui->connection->setSettingsGroup(QStringLiteral("Connection"));
    ui->connection->setUseSettings(true);
    ui->connection->setConnection(port, address);
    ui->connection->setUsbTmcVisible(false);
    ui->connection->setNetwork(false);
    QString model = moduleName;
    // The "KX" prefix is removed so the field holds the number exploreUnit parses: "KX300" becomes
    // "300". Only that exact case is removed, and every occurrence goes.
    ui->lineEdit_moduleName->setText(model.remove(QStringLiteral("KX"), Qt::CaseSensitive));
    registerLog();
    // The search runs from inside the constructor, so its message boxes can appear before the
    // window is shown.
    on_pushButton_search_clicked();
}

Slotload::~Slotload()
{
    delete ui;
}

void Slotload::registerLog()
{
    QLogger::QLoggerManager* logger = QLogger::QLoggerManager::instance();
    // Only the first registration of the module takes effect, so a second window keeps the first
    // window's writer; the level is stored in the writer, but log() writes every level.
    logger->addDestination(QStringLiteral("log.txt"), QStringList{QLatin1String(logModule)},
                           QLogger::FatalLevel);
    // Each new window replaces the handler; the QPointer makes a call after this window is
    // destroyed do nothing.
    logger->setWriteFailureHandler(
        [window = QPointer<Slotload>(this)](const QString& fileName, const QString& reason) {
            if (window) window->sayLogNotWritten(fileName, reason);
        });
}

void Slotload::sayLogNotWritten(const QString& fileName, const QString& reason)
{
    // Shown once per window; later failures still reach this method but are not shown again.
    if (logFailureSaid) return;
    logFailureSaid = true;
    const QString text = QStringLiteral("Slotload cannot write its log to ") +
                         QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()) +
                         QStringLiteral(" : ") + reason +
                         QStringLiteral("\nSlotload works on, but \"Show log file ...\" shows only what "
                                        "was written before.\n\n");
    // Said from the event loop: the line that failed is written under the logger's lock.
    QMetaObject::invokeMethod(
        this, [this, text] { emit statusChanged(text); }, Qt::QueuedConnection);
}

void Slotload::checkSettingsWritten(QSettings& settings)
{
    // The sync writes the change now, so status() reflects this write and not a later one.
    settings.sync();
    // Only AccessError is reported, and only once per window; other statuses pass without a
    // message.
    if (settings.status() != QSettings::AccessError || settingsFailureSaid) return;
    settingsFailureSaid = true;
    emit statusChanged(QStringLiteral("Slotload cannot write its settings to ") +
                       QDir::toNativeSeparators(settings.fileName()) +
                       QStringLiteral(" : the file or its folder cannot be written.\nSlotload works on, "
                                      "but will not remember this choice at its next start.\n\n"));
}

void Slotload::setupWindow(QWidget* dialogParentWidget)
{
    initSlotloadResources();
    ui->setupUi(this);
    // Dialogs use the given widget as parent when there is one, otherwise this window.
    dialogParent = dialogParentWidget ? dialogParentWidget : this;

    ui->pushButton_start->setEnabled(false);
    ui->bootToLoader->setEnabled(false);
    ui->bootToLoader->hide();
    // Values from currentProgress go through overallBar's show(); setOverallProgressNow uses
    // showNow() instead.
    overallBar = std::make_unique<ovelto::PacedProgress>(ui->progressBar);
    setOverallProgressNow(0);
    progressOffset = 0;

    QTableWidget* table = ui->tableWidget_modulesList;
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, &Slotload::showModulesListMenu);
    table->setColumnCount(8);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setupModuleTable();

    ui->lineEdit_moduleName->setToolTip(
        QStringLiteral("If a previous loading failed, modules that have remained in bad state should be "
                       "searched with KX300 name"));

    ui->connection->setSettingsGroup(QStringLiteral("Slotload-Connection"));
    applyStoredType();
    ui->connection->setNetwork(true);

    // Both slots are direct connections in this thread and run in the order they were connected:
    // the text is added to the pane first, then the pane scrolls to the end.
    connect(this, &Slotload::statusChanged, ui->textEdit_status, &QTextEdit::insertPlainText);
    connect(this, &Slotload::statusChanged, this, &Slotload::refreshTextEditStatus);
    // globalProgress shifts each value by progressOffset and emits it again as currentProgress for
    // the bar.
    connect(this, &Slotload::currentSoftProgress, this, &Slotload::globalProgress);
    connect(this, &Slotload::maxProgress, ui->progressBar, &QProgressBar::setMaximum);
    connect(this, &Slotload::currentProgress, ui->progressBar, [this](int value) {
        overallBar->show(value);
    });
    connect(this, &Slotload::vexoMustBeRestarted, this, &Slotload::catchVexosToRestart);
    // Pressing Enter in the model field runs the same search as the button.
    connect(ui->lineEdit_moduleName, &QLineEdit::returnPressed, this,
            &Slotload::on_pushButton_search_clicked);
    connect(ui->radioButton_cpu, &QAbstractButton::clicked, this, &Slotload::onRadiobuttons_CPU_FPGA_clicked);
    connect(ui->radioButton_FPGA, &QAbstractButton::clicked, this,
            &Slotload::onRadiobuttons_CPU_FPGA_clicked);
}

// ---- Settings ----

QString Slotload::readSettings()
{
    // The documents folder is used until a path has been saved.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    return settings
        .value(QStringLiteral("Slotload/h86_path"),
               QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .toString();
}

void Slotload::saveSettings(const QString& path)
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Slotload/h86_path"), path);
    checkSettingsWritten(settings);
}

QString Slotload::readFileKind()
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    // "Z" when nothing was stored yet.
    return settings.value(QStringLiteral("Slotload/type"), QStringLiteral("Z")).toString();
}

void Slotload::saveFileKind(const QString& value)
{
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        qDebug().nospace() << "ini file : " << settings.fileName();
        settings.setValue(QStringLiteral("Slotload/type"), value);
        checkSettingsWritten(settings);
    }
    // The inner block has already destroyed its QSettings before isFpgaType opens its own to read
    // the value back.
    if (isFpgaType()) {
        ui->radioButton_FPGA->setChecked(true);
        usbLink = false;
        ui->bootToLoader->hide();
        return;
    }
    ui->radioButton_cpu->setChecked(true);
    const QStringList addresses = ui->connection->addresses();
    if (!addresses.isEmpty()) {
        // The USB state follows only the first address; an empty list leaves it and the boot
        // control unchanged.
        usbLink = addresses.first().contains(QLatin1String("USB"), Qt::CaseInsensitive);
        ui->bootToLoader->setVisible(usbLink);
    }
}

void Slotload::applyStoredType()
{
    // Any stored value containing "FPGA", in any case, counts as FPGA; anything else counts as
    // CPU.
    if (readFileKind().contains(QLatin1String("FPGA"), Qt::CaseInsensitive))
        ui->radioButton_FPGA->setChecked(true);
    else
        ui->radioButton_cpu->setChecked(true);
}

bool Slotload::isFpgaType()
{
    return readFileKind().contains(QLatin1String("FPGA"), Qt::CaseInsensitive);
}

QString Slotload::fileFilter() const
{
    return ui->radioButton_FPGA->isChecked() ? QStringLiteral("FPGA Files (*.cor *.mcs)")
                                             : QStringLiteral("Z Files (*.hex *.h86)");
}

void Slotload::setUsbLink(bool on)
{
    usbLink = on;
    ui->bootToLoader->setVisible(on);
}

// ---- Program file and CPU/FPGA switch ----

void Slotload::on_pushButton_h86_clicked()
{
    // The dialog opens at the last saved path and filters by the checked file kind.
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("open :"), readSettings(), fileFilter());
    if (path.isEmpty()) return;
    ui->lineEdit_h86->setText(path);
    saveSettings(path);
    checkFileName();
    // The kind fileKind derives from the chosen name is saved, and saving it also sets the radio
    // buttons.
    saveFileKind(fileKind(ui->lineEdit_h86->text()));
    updateButtons();
}

void Slotload::onRadiobuttons_CPU_FPGA_clicked()
{
    // A change of kind clears the chosen program file and disables Start; a click that keeps the
    // stored kind leaves both as they are.
    if (ui->radioButton_cpu->isChecked() && isFpgaType()) {
        saveFileKind(QStringLiteral("Z"));
        ui->lineEdit_h86->clear();
        ui->pushButton_start->setEnabled(false);
    }
    if (!ui->radioButton_cpu->isChecked() && !isFpgaType()) {
        saveFileKind(QStringLiteral("FPGA"));
        ui->lineEdit_h86->clear();
        ui->pushButton_start->setEnabled(false);
    }
    // In every case, Start's final state comes from checkCompatibility, overriding the disabling
    // above.
    ui->pushButton_start->setEnabled(checkCompatibility());
}

// ---- Status pane and progress ----

void Slotload::globalProgress(int value)
{
    // With an offset of 100, a value of 30 becomes 130.
    emit currentProgress(value + progressOffset);
}

void Slotload::setOverallProgressNow(int value)
{
    overallBar->showNow(value);
}

void Slotload::refreshTextEditStatus()
{
    QTextEdit* pane = ui->textEdit_status;
    // Moves the scroll bar and the cursor to the end, then handles pending events so that new text
    // is painted at once, even during a long loop.
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
    QTextCursor cursor = pane->textCursor();
    cursor.setPosition(pane->toPlainText().length());
    pane->setTextCursor(cursor);
    QCoreApplication::processEvents();
}

void Slotload::traceLog(const QString& text)
{
    QLogger::logTrace(QLatin1String(logModule), text);
}

// ---- About box and log viewer ----

void Slotload::on_actionAbout_triggered()
{
    QMessageBox::information(
        this, QStringLiteral("About Slotload"),
        QStringLiteral("<h2><p><i>%1, %2</i></p></h2><p>Slotload version %3</p>")
            .arg(QLatin1String(organisation), QLatin1String(releaseMonth), QStringLiteral(SLOTLOAD_VERSION)),
        QMessageBox::Ok);
}

void Slotload::on_actionShow_log_file_triggered()
{
    viewLog();
}

void Slotload::viewLog()
{
    // Read by the same relative name the log destination uses, so it comes from the current
    // folder; when it cannot be opened, nothing is shown.
    QFile file(QStringLiteral("log.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;

    // The dialog is modeless and deletes itself when closed.
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    auto* editor = new QPlainTextEdit(dialog);
    editor->setReadOnly(true);

    QByteArray content = file.readAll();
    const int zero = content.indexOf('\0');
    // Everything from the first NUL byte on is dropped before the text is shown.
    if (zero >= 0) content.truncate(zero);
    editor->appendPlainText(QString::fromLatin1(content));

    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(editor);
    layout->addWidget(buttons);
    file.close();
    dialog->show();
}

// ---- Line count ----

int Slotload::countLines(QIODevice* device)
{
    // Gives 0 for a null, unopenable, unreadable or unseekable device. A device that is already
    // open is used as it is; one opened here stays open. Either way, it is rewound to the start
    // afterwards.
    if (!device) return 0;
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) return 0;
    if (!device->isReadable() || !device->seek(0)) return 0;
    int count = 0;
    while (!device->atEnd()) {
        // Each readLine counts one line, so a last line without a newline still counts, and an
        // empty device gives 0.
        device->readLine();
        ++count;
    }
    device->seek(0);
    return count;
}

int Slotload::countLines(QFile& file)
{
    // A missing file gives 0 without being opened; the cast selects the device overload.
    return file.exists() ? countLines(static_cast<QIODevice*>(&file)) : 0;
}
