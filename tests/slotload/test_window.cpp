// The Slotload window without chassis: form, settings, program file and CPU/FPGA switch, module
// table rules, row removal, status pane, progress, about box, log viewer and line counts.
#include "slotloadtest.h"

#include "connectwidget.h"
#include "modalscript.h"
#include "qlogger.h"
#include "testenvironment.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

namespace {

// One module row as the compatibility cases see it. Only the Type and vC cells vary from case to
// case; the test fills the other six cells with fixed values.
struct TableRow {
    QString type;
    QString vC;
};

} // namespace

// Lets a QList<TableRow> act as a QTest data column. QTest::addColumn and QFETCH both need the
// type to be a registered metatype.
Q_DECLARE_METATYPE(QList<TableRow>)

class TestSlotloadWindow : public QObject {
    Q_OBJECT

private slots:
    // QTest runs init before each test function and before each of its data rows, and cleanup
    // after it. So every case starts with a fresh SlotloadFolders, and no settings or log file
    // carries over from the previous case.
    void init() { folders = std::make_unique<SlotloadFolders>(); }
    void cleanup() { folders.reset(); }

    // Checks the form built from the designer file. Every named child must exist with its exact
    // class. Then titles, texts, sizes, policies and flags of the main widgets are checked.
    void formHoldsEveryObject()
    {
        TestWindow window;
        // Pairs of object name and exact class name. The check compares class names as text, so a
        // widget swapped for a subclass or a base class fails here.
        const QList<QPair<QString, QString>> objects{
            {"actionAbout", "QAction"},
            {"actionShow_log_file", "QAction"},
            {"centralWidget", "QWidget"},
            {"verticalLayout_9", "QVBoxLayout"},
            {"verticalLayout_8", "QVBoxLayout"},
            {"verticalLayout_5", "QVBoxLayout"},
            {"groupBox_connection", "QGroupBox"},
            {"horizontalLayout_2", "QHBoxLayout"},
            {"connection", "ConnectWidget"},
            {"groupBox_moduleType", "QGroupBox"},
            {"horizontalLayout_7", "QHBoxLayout"},
            {"horizontalLayout_6", "QHBoxLayout"},
            {"horizontalLayout", "QHBoxLayout"},
            {"label_KX", "QLabel"},
            {"lineEdit_moduleName", "QLineEdit"},
            {"pushButton_search", "QPushButton"},
            {"splitter", "QSplitter"},
            {"layoutWidget", "QWidget"},
            {"verticalLayout_7", "QVBoxLayout"},
            {"groupBox_modulesList", "QGroupBox"},
            {"verticalLayout_6", "QVBoxLayout"},
            {"tableWidget_modulesList", "QTableWidget"},
            {"groupBox_h86", "QGroupBox"},
            {"verticalLayout_4", "QVBoxLayout"},
            {"verticalLayout", "QVBoxLayout"},
            {"horizontalLayout_4", "QHBoxLayout"},
            {"radioButton_cpu", "QRadioButton"},
            {"radioButton_FPGA", "QRadioButton"},
            {"horizontalLayout_3", "QHBoxLayout"},
            {"lineEdit_h86", "QLineEdit"},
            {"pushButton_h86", "QPushButton"},
            {"bootToLoader", "QPushButton"},
            {"pushButton_start", "QPushButton"},
            {"groupBox_status", "QGroupBox"},
            {"verticalLayout_3", "QVBoxLayout"},
            {"verticalLayout_2", "QVBoxLayout"},
            {"textEdit_status", "QTextEdit"},
            {"progressBar", "QProgressBar"},
            {"menuBar", "QMenuBar"},
            {"menu", "QMenu"},
            {"statusBar", "QStatusBar"},
        };
        for (const auto& [name, type] : objects) {
            QObject* object = window.findChild<QObject*>(name);
            // The object name is the failure message, so a missing widget is named in the report.
            // QVERIFY2 returns from the test on failure, so the next line never runs on a null
            // pointer.
            QVERIFY2(object, qPrintable(name));
            // metaObject() gives the most derived class that moc knows. This is why the promoted
            // widget reports ConnectWidget and not its Qt base class.
            QCOMPARE(QString(object->metaObject()->className()), type);
        }
        QCOMPARE(window.objectName(), QString("Slotload"));
        QCOMPARE(window.windowTitle(), QString("Slotload"));
        QVERIFY(!window.windowIcon().isNull());
        // The icon must also load straight from the resource system, apart from whatever icon the
        // window set on itself.
        QVERIFY(!QIcon(":/SlotLdr.ico").isNull());
        QCOMPARE(window.sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);

        // TestWindow exposes the generated form, so the test can reach each widget by its member
        // name.
        Ui_Slotload* ui = window.ui;
        QCOMPARE(ui->groupBox_connection->title(), QString("Connection :"));
        QCOMPARE(ui->groupBox_moduleType->title(), QString("Module Type :"));
        QCOMPARE(ui->groupBox_moduleType->minimumHeight(), 70);
        QCOMPARE(ui->groupBox_modulesList->title(), QString("Modules Found :"));
        QCOMPARE(ui->groupBox_h86->title(), QString("Intel Hex Program file :"));
        QCOMPARE(ui->groupBox_status->title(), QString("Status :"));
        QCOMPARE(ui->label_KX->text(), QString("KX"));
        QCOMPARE(ui->pushButton_search->text(), QString("Search"));
        QCOMPARE(ui->radioButton_cpu->text(), QString("CPU"));
        QCOMPARE(ui->radioButton_FPGA->text(), QString("FPGA"));
        QCOMPARE(ui->pushButton_h86->text(), QString("..."));
        QCOMPARE(ui->bootToLoader->text(), QString("Boot to Loader"));
        QCOMPARE(ui->bootToLoader->minimumHeight(), 41);
        QCOMPARE(ui->pushButton_start->text(), QString("START"));
        QCOMPARE(ui->pushButton_start->minimumHeight(), 41);
        QCOMPARE(ui->pushButton_start->maximumHeight(), 41);
        QCOMPARE(ui->progressBar->maximumHeight(), 23);
        QCOMPARE(ui->connection->minimumSize(), QSize(350, 120));
        QCOMPARE(ui->connection->frameShape(), QFrame::StyledPanel);
        QCOMPARE(ui->connection->frameShadow(), QFrame::Raised);
        QVERIFY(ui->lineEdit_h86->isReadOnly());
        QCOMPARE(ui->lineEdit_h86->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(ui->lineEdit_h86->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(ui->splitter->orientation(), Qt::Vertical);
        // The splitter holds exactly these two panes in this order: the widget that carries the
        // module list and program file on top, the status group below. The cast gives QCOMPARE two
        // pointers of the same type.
        QCOMPARE(ui->splitter->widget(0), ui->layoutWidget);
        QCOMPARE(ui->splitter->widget(1), static_cast<QWidget*>(ui->groupBox_status));
        QVERIFY(ui->textEdit_status->isReadOnly());
        QVERIFY(!ui->textEdit_status->isUndoRedoEnabled());
        QCOMPARE(ui->textEdit_status->textInteractionFlags(), Qt::NoTextInteraction);
        QCOMPARE(ui->tableWidget_modulesList->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(ui->tableWidget_modulesList->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(ui->tableWidget_modulesList->baseSize(), QSize(469, 160));
        QCOMPARE(ui->menu->title(), QString("?"));
        // The "?" menu holds these two actions only, About first.
        QCOMPARE(ui->menu->actions(), (QList<QAction*>{ui->actionAbout, ui->actionShow_log_file}));
        QCOMPARE(ui->actionAbout->text(), QString("About ..."));
        QCOMPARE(ui->actionShow_log_file->text(), QString("Show log file ..."));
        // The radio buttons share their group box, so one excludes the other.
        ui->radioButton_FPGA->setChecked(true);
        // Both radio buttons sit in the same parent and are auto-exclusive, so checking FPGA
        // unchecks CPU without any slot running.
        QVERIFY(!ui->radioButton_cpu->isChecked());
    }

    // The window's own signals and slots, in their meta-object order.
    void signalsAndSlotsInTheirOrder()
    {
        // methodOffset() skips everything inherited from the Qt base classes, so the list holds
        // only the methods that moc generated for Slotload itself.
        const QMetaObject& meta = Slotload::staticMetaObject;
        QStringList methods;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            // Each entry is marked as a signal or a slot, followed by the normalized signature
            // without parameter names.
            methods << QString(method.methodType() == QMetaMethod::Signal ? "signal " : "slot ") +
                           QString::fromLatin1(method.methodSignature());
        }
        // moc puts all signals first, then slots, each group in declaration order. Renaming,
        // adding, removing or moving any of them fails this check. The on_ slots rely on their
        // names for automatic connection to the form's objects.
        QCOMPARE(methods, QStringList({"signal currentSoftProgress(int)",
                                       "signal currentProgress(int)",
                                       "signal maxSoftProgress(int)",
                                       "signal maxProgress(int)",
                                       "signal statusChanged(QString)",
                                       "signal vexoMustBeRestarted(QString)",
                                       "signal aborted()",
                                       "slot on_actionAbout_triggered()",
                                       "slot on_pushButton_start_clicked()",
                                       "slot on_pushButton_h86_clicked()",
                                       "slot on_pushButton_search_clicked()",
                                       "slot onRadiobuttons_CPU_FPGA_clicked()",
                                       "slot showModulesListMenu(QPoint)",
                                       "slot removeModule()",
                                       "slot globalProgress(int)",
                                       "slot refreshTextEditStatus()",
                                       "slot catchVexosToRestart(QString)",
                                       "slot traceLog(QString)",
                                       "slot viewLog()",
                                       "slot on_actionShow_log_file_triggered()",
                                       "slot on_bootToLoader_clicked()"}));
    }

    // Checks the state right after construction: buttons, progress, link flag, restart list, table
    // layout, connection mode and logging.
    void constructionPreparesTheWindow()
    {
        QWidget dialogs;
        TestWindow window(nullptr, &dialogs);
        TestWindow plain;
        QCOMPARE(window.dialogParent, &dialogs);
        QCOMPARE(plain.dialogParent, static_cast<QWidget*>(&plain));
        Ui_Slotload* ui = window.ui;
        // START and Boot to Loader start disabled, because no program file or module row exists
        // yet. Boot to Loader is also hidden.
        QVERIFY(!ui->pushButton_start->isEnabled());
        QVERIFY(!ui->bootToLoader->isEnabled());
        QVERIFY(ui->bootToLoader->isHidden());
        QCOMPARE(ui->progressBar->value(), 0);
        QCOMPARE(window.progressOffset, 0);
        QVERIFY(!window.usbLink);
        QVERIFY(window.unitsToRestart.isEmpty());
        QCOMPARE(ui->tableWidget_modulesList->contextMenuPolicy(), Qt::CustomContextMenu);
        // The table has eight columns; each header label is read from its header item.
        QCOMPARE(ui->tableWidget_modulesList->columnCount(), 8);
        QStringList labels;
        for (int column = 0; column < 8; ++column)
            labels << ui->tableWidget_modulesList->horizontalHeaderItem(column)->text();
        // The Status column is last, and the header stretches it to fill the remaining width.
        QCOMPARE(labels, QStringList({"Address", "Slot", "Type", "Mode", "vZ", "vL", "vC", "Status"}));
        QVERIFY(ui->tableWidget_modulesList->horizontalHeader()->stretchLastSection());
        QCOMPARE(ui->lineEdit_moduleName->toolTip(),
                 QString("If a previous loading failed, modules that have remained in bad state should be "
                         "searched with KX300 name"));
        // The connection widget starts in network mode.
        QVERIFY(ui->connection->isNetworkMode());
        // The default type is "Z": CPU.
        QVERIFY(ui->radioButton_cpu->isChecked());
        // The log destination is "log.txt" in the working folder.
        QLogger::logInfo("Slotload", "constructed");
        // Each log line is written as the category in braces, a space, the message and a newline.
        QVERIFY(folders->log().endsWith("{Slotload} constructed\n"));
    }

    // The connection widget reads its choice from the connection settings file. After the window
    // is gone, that file holds only the Connection group.
    void connectionChoiceIsKeptUnderConnection()
    {
        // The unit list "9;10" expands to two addresses that differ only in their last number. The
        // first one becomes the current address.
        folders->seedTcpUnits("127.0.12.9", "9;10");
        {
            TestWindow window;
            QCOMPARE(window.ui->connection->port(), QString("TCP"));
            QCOMPARE(window.ui->connection->addresses(), QStringList({"127.0.12.9", "127.0.12.10"}));
            QCOMPARE(window.ui->connection->address(), QString("127.0.12.9"));
        }
        QSettings settings(folders->connectionSettings(), QSettings::IniFormat);
        QCOMPARE(settings.childGroups(), QStringList({"Connection"}));
    }

    // The stored type selects FPGA mode whenever it contains "fpga" in any case, even inside other
    // text. Any other value selects CPU mode: no key, an empty string, "Z" or "8xx".
    void storedTypeSelectsTheMode_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("fpga");
        QTest::newRow("absent") << QVariant() << false;
        QTest::newRow("FPGA") << QVariant("FPGA") << true;
        QTest::newRow("lower case") << QVariant("fpga") << true;
        QTest::newRow("inside a text") << QVariant("an FpGa core") << true;
        QTest::newRow("Z") << QVariant("Z") << false;
        QTest::newRow("8xx") << QVariant("8xx") << false;
        QTest::newRow("empty") << QVariant("") << false;
    }
    void storedTypeSelectsTheMode()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, fpga);
        // The "absent" row seeds nothing, so the program settings lack the type key entirely.
        if (stored.isValid()) folders->seedProgramSettings("type", stored);
        TestWindow window;
        QCOMPARE(window.ui->radioButton_FPGA->isChecked(), fpga);
        QCOMPARE(window.ui->radioButton_cpu->isChecked(), !fpga);
        QCOMPARE(window.isFpgaType(), fpga);
        // The file dialog filter follows the mode: FPGA mode offers .cor and .mcs, CPU mode offers
        // .hex and .h86.
        QCOMPARE(window.fileFilter(),
                 fpga ? QString("FPGA Files (*.cor *.mcs)") : QString("Z Files (*.hex *.h86)"));
    }

    // fileKind looks only at the last suffix of the file name, in any case. h86 gives 8xx, hex
    // gives Z, cor and mcs give FPGA, and anything else gives an empty kind.
    void fileKindByTheFileNamesLastSuffix_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::newRow("h86") << "/fw/KX832.h86"
                             << "8xx";
        QTest::newRow("hex") << "/fw/KX832.hex"
                             << "Z";
        QTest::newRow("HEX upper case") << "/fw/KX832.HEX"
                                        << "Z";
        QTest::newRow("cor") << "/fw/core.cor"
                             << "FPGA";
        QTest::newRow("mcs") << "/fw/core.Mcs"
                             << "FPGA";
        QTest::newRow("other") << "/fw/readme.txt"
                               << "";
        QTest::newRow("none") << "/fw/image"
                              << "";
        // Folder names play no part: a suffix in a folder name never changes the kind of the file
        // inside it.
        QTest::newRow("folder named like a program") << "/fw/old.hex/core.mcs"
                                                     << "FPGA";
        QTest::newRow("folder named like a core") << "/fw/v2.cor/KX832.h86"
                                                  << "8xx";
        QTest::newRow("nested suffixes") << "/fw/KX832.hex.mcs"
                                         << "FPGA";
        QTest::newRow("nested other way") << "/fw/core.mcs.hex"
                                          << "Z";
        // Only the final suffix counts. "KX832.hex.bak" ends in bak, so its kind is empty, while
        // "core.mcs.hex" is Z.
        QTest::newRow("kept aside") << "/fw/KX832.hex.bak"
                                    << "";
        // The suffix must equal a known one, not merely start with it. "h86file" matches nothing.
        QTest::newRow("h86 inside the name") << "/fw/my.h86file"
                                             << "";
    }
    void fileKindByTheFileNamesLastSuffix()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        // fileKind is static, so no window is built for this check.
        QCOMPARE(Slotload::fileKind(path), kind);
    }

    // Choosing a file stores its path and kind in the program settings and moves the radio buttons
    // to the mode of that kind. A file with an unknown suffix stores an empty kind, and the window
    // lands in CPU mode.
    void fileChoiceStoresPathAndKindAndSwitchesTheMode_data()
    {
        QTest::addColumn<QString>("storedType");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("fpga");
        QTest::newRow("hex while FPGA") << "FPGA"
                                        << "KX832_v5.hex"
                                        << "Z" << false;
        QTest::newRow("h86 while FPGA") << "FPGA"
                                        << "KX832_v5.h86"
                                        << "8xx" << false;
        QTest::newRow("cor while CPU") << "Z"
                                       << "KX832_core.cor"
                                       << "FPGA" << true;
        QTest::newRow("mcs while CPU") << "8xx"
                                       << "KX832_core.MCS"
                                       << "FPGA" << true;
        QTest::newRow("other suffix while FPGA") << "FPGA"
                                                 << "KX832_notes.txt"
                                                 << "" << false;
    }
    void fileChoiceStoresPathAndKindAndSwitchesTheMode()
    {
        QFETCH(QString, storedType);
        QFETCH(QString, fileName);
        QFETCH(QString, type);
        QFETCH(bool, fpga);
        folders->seedProgramSettings("type", storedType);
        const QString path = folders->home() + "/fw/" + fileName;
        QDir().mkpath(folders->home() + "/fw");
        // The program file must exist on disk for the dialog to return it. One Intel HEX
        // end-of-file record is enough content.
        QVERIFY(TestFolders::writeAll(path, ":00000001FF\n"));
        TestWindow window;
        // Every file name in this test contains "832", so the module-name check asks no question.
        window.ui->lineEdit_moduleName->setText("832");
        ModalScript script;
        // The script answers the file dialog with this path; MODAL_SCRIPT_DONE then checks the
        // script after the click returns.
        script.fileDialog(path);
        window.ui->pushButton_h86->click();
        MODAL_SCRIPT_DONE(script);
        // Exactly one modal window appears during the choice, titled "open :".
        QCOMPARE(script.titles(), QStringList({"open :"}));
        QCOMPARE(window.ui->lineEdit_h86->text(), path);
        QSettings settings(folders->programSettings(), QSettings::IniFormat);
        QCOMPARE(settings.value("Slotload/h86_path").toString(), path);
        QCOMPARE(settings.value("Slotload/type").toString(), type);
        QCOMPARE(window.ui->radioButton_FPGA->isChecked(), fpga);
        QCOMPARE(window.ui->radioButton_cpu->isChecked(), !fpga);
        // No module listed: START stays off.
        QVERIFY(!window.ui->pushButton_start->isEnabled());
        QVERIFY(!window.ui->bootToLoader->isEnabled());
    }

    // The file dialog opens in the folder stored under h86_path, with the filter for the stored
    // mode. Cancelling returns an empty path and changes nothing: not the line edit, not the
    // settings file, not the mode.
    void fileDialogStartsAtTheStoredPathAndCancelChangesNothing()
    {
        const QString start = folders->home() + "/programs";
        QDir().mkpath(start);
        folders->seedProgramSettings("h86_path", start);
        folders->seedProgramSettings("type", "FPGA");
        TestWindow window;
        window.ui->lineEdit_h86->setText("/kept/core.mcs");
        // The settings file is compared as raw bytes, so any write that changes its content counts
        // as a change.
        const QByteArray before = TestFolders::readAll(folders->programSettings());
        QString directory;
        QStringList filters;
        // OnShow runs when a QFileDialog is shown and records its starting folder and filters
        // before the script cancels it.
        OnShow look("QFileDialog", [&](QWidget* dialog) {
            auto* files = static_cast<QFileDialog*>(dialog);
            directory = files->directory().absolutePath();
            filters = files->nameFilters();
        });
        ModalScript script;
        script.fileDialog(QString());
        window.ui->pushButton_h86->click();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(directory, start);
        QCOMPARE(filters, QStringList({"FPGA Files (*.cor *.mcs)"}));
        QCOMPARE(window.ui->lineEdit_h86->text(), QString("/kept/core.mcs"));
        QCOMPARE(TestFolders::readAll(folders->programSettings()), before);
        QVERIFY(window.ui->radioButton_FPGA->isChecked());
    }

    // checkFileName compares the typed model with the file name, ignoring case. A match or an
    // empty model asks nothing. A mismatch asks a Yes/No question, and No clears the program path.
    void fileNameWithoutModuleNameAsksFirst_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("answer"); // 0: no question
        QTest::addColumn<bool>("kept");
        QTest::newRow("name holds the model") << "300"
                                              << "KX300_v12.hex" << 0 << true;
        // "ab" matches "KXAB_v12.hex", so the comparison ignores case.
        QTest::newRow("any case") << "ab"
                                  << "KXAB_v12.hex" << 0 << true;
        QTest::newRow("no model typed") << ""
                                        << "KX300_v12.hex" << 0 << true;
        QTest::newRow("other model, No") << "832"
                                         << "KX300_v12.hex" << int(QMessageBox::No) << false;
        QTest::newRow("other model, Yes") << "832"
                                          << "KX300_v12.hex" << int(QMessageBox::Yes) << true;
    }
    void fileNameWithoutModuleNameAsksFirst()
    {
        QFETCH(QString, model);
        QFETCH(QString, fileName);
        QFETCH(int, answer);
        QFETCH(bool, kept);
        TestWindow window;
        window.ui->lineEdit_moduleName->setText(model);
        window.ui->lineEdit_h86->setText("/fw/" + fileName);
        ModalScript script;
        // The message box answer is scripted only for the rows where a question is expected.
        if (answer) script.messageBox(QMessageBox::StandardButton(answer));
        window.checkFileName();
        MODAL_SCRIPT_DONE(script);
        if (answer) {
            QCOMPARE(script.titles(), QStringList({"Intel Hex File"}));
            QCOMPARE(script.texts(),
                     QStringList({"File name doesn't contains module name!\nAre you sure you want "
                                  "to load this file?"}));
        }
        // A kept path stays exactly as typed; a refused path leaves the line edit empty.
        QCOMPARE(window.ui->lineEdit_h86->text(), kept ? "/fw/" + fileName : QString());
    }

    // Clicking the mode that is already stored keeps the file and reruns the compatibility check.
    // Switching to the other mode stores the new kind, clears the file and disables START.
    void radioButtonsSwitchTheStoredKind()
    {
        TestWindow window;
        // A Z8 row with vC "12" and an empty status. Its status is filled in only by the
        // compatibility check.
        window.addModuleRow("1", "2", "Z8", "Application", "502", "3.2", "12", "");
        window.ui->lineEdit_h86->setText("/fw/KX832.hex");
        window.ui->radioButton_cpu->click(); // the mode already stored: the file stays
        QCOMPARE(window.ui->lineEdit_h86->text(), QString("/fw/KX832.hex"));
        QVERIFY(window.ui->pushButton_start->isEnabled());
        // Clicking CPU again marked the row compatible, so START is enabled.
        QCOMPARE(window.rowStatus(0), QString("Waiting ..."));

        window.ui->radioButton_FPGA->click();
        QCOMPARE(window.readFileKind(), QString("FPGA"));
        QVERIFY(window.ui->lineEdit_h86->text().isEmpty());
        QVERIFY(!window.ui->pushButton_start->isEnabled());
        // FPGA mode keeps Boot to Loader hidden.
        QVERIFY(window.ui->bootToLoader->isHidden());

        // In FPGA mode, a .mcs file with a row whose vC is "12" (not ".") is compatible. Clicking
        // FPGA again therefore keeps the file and enables START.
        window.ui->lineEdit_h86->setText("/fw/KX832.mcs");
        window.ui->radioButton_FPGA->click();
        QVERIFY(window.ui->pushButton_start->isEnabled());

        window.ui->radioButton_cpu->click();
        QCOMPARE(window.readFileKind(), QString("Z"));
        QVERIFY(window.ui->lineEdit_h86->text().isEmpty());
        QVERIFY(!window.ui->pushButton_start->isEnabled());
    }

    // With the VISA port on a USB resource, saveFileKind sets usbLink and shows Boot to Loader for
    // CPU kinds (Z and 8xx). The FPGA kind clears usbLink and hides the button. saveFileKind also
    // moves the radio buttons to match.
    void usbAddressShowsBootToLoaderInCpuModeOnly()
    {
        folders->seedConnection("port", "VISA");
        folders->seedConnection("visaName", "usb0::0x0CE9::0x1009::SN42::INSTR");
        TestWindow window;
        // Before any kind is saved, the button is hidden even though the connection uses USB.
        QVERIFY(window.ui->bootToLoader->isHidden());
        window.saveFileKind("Z");
        QVERIFY(window.usbLink);
        QVERIFY(!window.ui->bootToLoader->isHidden());
        window.saveFileKind("FPGA");
        QVERIFY(!window.usbLink);
        QVERIFY(window.ui->bootToLoader->isHidden());
        QVERIFY(window.ui->radioButton_FPGA->isChecked());
        window.saveFileKind("8xx");
        QVERIFY(window.usbLink);
        QVERIFY(!window.ui->bootToLoader->isHidden());
        QVERIFY(window.ui->radioButton_cpu->isChecked());
    }

    // Each case sets the mode, the program file and the rows. It then checks the per-row status,
    // the row colours, the overall result and the buttons.
    void compatibilityMarksEveryRow_data()
    {
        QTest::addColumn<bool>("fpgaMode");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QList<TableRow>>("rows");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<bool>("compatible");
        // Three rows: a Z8 with vC ".", an STM32F101RB with vC "12", and a COP with vC "3".
        const QList<TableRow> three{{"Z8", "."}, {"STM32F101RB", "12"}, {"COP", "3"}};
        const QString waiting = "Waiting ...";
        QTest::newRow("empty table") << false << "/fw/module.hex" << QList<TableRow>() << QStringList()
                                     << false;
        QTest::newRow("no file") << false << "" << three << QStringList({waiting, waiting, waiting}) << false;
        // In CPU mode a .hex file (kind Z) suits the Z8 and the STM32 but not the COP. One
        // compatible row makes the whole result true.
        QTest::newRow("hex: Z and STM")
            << false << "/fw/module.hex" << three
            << QStringList({waiting, waiting, "Incompatible CPU program file"}) << true;
        QTest::newRow("h86: 8xx only")
            << false << "/fw/module.h86" << QList<TableRow>{{"8xx", "."}, {"Z8", "."}}
            << QStringList({waiting, "Incompatible CPU program file"}) << true;
        // An empty kind marks no row incompatible and the result is true. Compare "no file", where
        // every row waits but the result is false.
        QTest::newRow("other suffix: empty kind")
            << false << "/fw/module.bin" << three << QStringList({waiting, waiting, waiting}) << true;
        QTest::newRow("none compatible") << false << "/fw/module.h86" << QList<TableRow>{{"COP", "1"}}
                                         << QStringList({"Incompatible CPU program file"}) << false;
        // In FPGA mode, a row whose vC is "." reads "Incompatible, no FPGA" whatever the file.
        // Rows with a vC accept .mcs and .cor files but reject a .hex file.
        QTest::newRow("fpga: core.mcs") << true << "/fw/core.mcs" << three
                                        << QStringList({"Incompatible, no FPGA", waiting, waiting}) << true;
        QTest::newRow("fpga: prog.hex")
            << true << "/fw/prog.hex" << three
            << QStringList({"Incompatible, no FPGA", "Incompatible FPGA program file",
                            "Incompatible FPGA program file"})
            << false;
        // With no file in FPGA mode, the "." row is still marked but the others wait, and the
        // result is false.
        QTest::newRow("fpga: no file")
            << true << "" << three << QStringList({"Incompatible, no FPGA", waiting, waiting}) << false;
    }
    void compatibilityMarksEveryRow()
    {
        QFETCH(bool, fpgaMode);
        QFETCH(QString, file);
        QFETCH(QList<TableRow>, rows);
        QFETCH(QStringList, statuses);
        QFETCH(bool, compatible);
        TestWindow window;
        (fpgaMode ? window.ui->radioButton_FPGA : window.ui->radioButton_cpu)->setChecked(true);
        window.ui->lineEdit_h86->setText(file);
        for (const TableRow& row : rows)
            window.addModuleRow("1", "2", row.type, "Application", "502", "3.2", row.vC, "old status");
        QCOMPARE(window.checkCompatibility(), compatible);
        QStringList seen;
        for (int row = 0; row < window.rowCount(); ++row) {
            seen << window.rowStatus(row);
            // All eight cells of a row share one background: white while waiting, orange (255,
            // 127, 0) when incompatible.
            const QColor expected = statuses[row] == "Waiting ..." ? QColor(Qt::white) : QColor(255, 127, 0);
            for (int column = 0; column < 8; ++column)
                QCOMPARE(window.table()->item(row, column)->background().color(), expected);
        }
        QCOMPARE(seen, statuses);

        // updateButtons enables START only when the check passed, and enables Boot to Loader
        // whenever the table has any row.
        window.updateButtons();
        QCOMPARE(window.ui->pushButton_start->isEnabled(), compatible);
        QCOMPARE(window.ui->bootToLoader->isEnabled(), !rows.isEmpty());
    }

    // Setters given a row outside the table do nothing, and getters return an empty string. Mode
    // and vC land in their own columns of row 0, and clearing the table removes the rows but keeps
    // the headers.
    void cellsOfMissingRowsAreIgnored()
    {
        TestWindow window;
        window.addModuleRow("1", "2", "Z8", "Application", "502", "3.2", ".", "Waiting ...");
        window.setRowVZ(1, "x");
        window.setRowStatus(-1, "x", Qt::red);
        QCOMPARE(window.rowVZ(1), QString());
        QCOMPARE(window.rowStatus(-1), QString());
        QCOMPARE(window.rowUnitAddress(0), QString());
        window.setRowMode(0, "Loader");
        window.setRowVC(0, "21");
        QCOMPARE(window.row(0), QStringList({"1", "2", "Z8", "Loader", "502", "3.2", "21", "Waiting ..."}));
        window.clearModuleTable();
        QCOMPARE(window.rowCount(), 0);
        QCOMPARE(window.table()->horizontalHeaderItem(7)->text(), QString("Status"));
    }

    // Removal must not depend on the order in which rows were selected. Removing rows 1 and 3 from
    // five in ascending order would shift the original row 4 into index 3 and delete it, leaving
    // 0, 2, 3 instead of 0, 2, 4.
    void removeModuleRemovesEverySelectedRow_data()
    {
        QTest::addColumn<QList<int>>("selectionOrder");
        QTest::addColumn<QStringList>("remaining");
        QTest::newRow("row 3 then row 1") << QList<int>{3, 1} << QStringList({"0", "2", "4"});
        QTest::newRow("row 1 then row 3") << QList<int>{1, 3} << QStringList({"0", "2", "4"});
        QTest::newRow("4, 0, 2") << QList<int>{4, 0, 2} << QStringList({"1", "3"});
        QTest::newRow("all, mixed") << QList<int>{2, 4, 0, 3, 1} << QStringList();
        QTest::newRow("one") << QList<int>{4} << QStringList({"0", "1", "2", "3"});
    }
    void removeModuleRemovesEverySelectedRow()
    {
        QFETCH(QList<int>, selectionOrder);
        QFETCH(QStringList, remaining);
        TestWindow window;
        for (int row = 0; row < 5; ++row)
            window.addModuleRow(QString::number(row), "2", "Z8", "Application", "502", "3.2", ".",
                                "Waiting ...");
        QItemSelectionModel* selection = window.table()->selectionModel();
        for (int row : selectionOrder)
            selection->select(window.table()->model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Each select call adds one whole row, so the count confirms the selection before removal.
        QCOMPARE(selection->selectedRows(0).size(), selectionOrder.size());
        window.removeModule();
        QStringList addresses;
        for (int row = 0; row < window.rowCount(); ++row)
            addresses << window.rowAddress(row);
        QCOMPARE(addresses, remaining);
    }

    // With no selection the context menu does not open at all. A menu closed without a choice
    // removes nothing. Choosing "Remove module" removes the selected row.
    void contextMenuRemovesTheSelectedModules()
    {
        TestWindow window;
        for (int row = 0; row < 3; ++row)
            window.addModuleRow(QString::number(row), "2", "Z8", "Application", "502", "3.2", ".",
                                "Waiting ...");
        {
            ModalScript nothing;
            window.showModulesListMenu(QPoint());
            MODAL_SCRIPT_DONE(nothing);
        }
        window.table()->selectRow(1);
        {
            ModalScript closed;
            // An empty menu choice closes the menu without picking an entry.
            closed.menu("");
            window.showModulesListMenu(QPoint());
            MODAL_SCRIPT_DONE(closed);
            QCOMPARE(window.rowCount(), 3);
        }
        ModalScript script;
        script.menu("Remove module");
        // Emitting the table's signal proves it is connected to showModulesListMenu; the position
        // plays no part in what is removed.
        emit window.table()->customContextMenuRequested(QPoint(5, 5));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.rowCount(), 2);
        // Row 1 is gone, so the row holding address "2" has moved up to index 1.
        QCOMPARE(window.rowAddress(1), QString("2"));
    }

    // statusChanged appends text at the end of the pane and leaves the cursor there. "first\n"
    // puts it at 6, and adding "second\n" moves it to 13.
    void statusPaneAppendsAtTheEndAndProgressAddsTheOffset()
    {
        TestWindow window;
        emit window.statusChanged("first\n");
        QCOMPARE(window.ui->textEdit_status->textCursor().position(), 6);
        emit window.statusChanged("second\n");
        QCOMPARE(window.ui->textEdit_status->toPlainText(), QString("first\nsecond\n"));
        QCOMPARE(window.ui->textEdit_status->textCursor().position(), 13);

        // The bar shows the offset plus the current soft progress: 40 + 5 gives 45, against a
        // maximum of 100 set by maxProgress.
        window.progressOffset = 40;
        emit window.maxProgress(100);
        emit window.currentSoftProgress(5);
        QCOMPARE(window.ui->progressBar->value(), 45);
        QCOMPARE(window.ui->progressBar->maximum(), 100);

        emit window.vexoMustBeRestarted("127.0.12.4");
        emit window.vexoMustBeRestarted("127.0.12.4");
        // The restart list keeps duplicates; the same unit signalled twice appears twice.
        QCOMPARE(window.unitsToRestart, QStringList({"127.0.12.4", "127.0.12.4"}));

        window.traceLog("a trace");
        QVERIFY(folders->log().endsWith("{Slotload} a trace\n"));
    }

    // The About box has a fixed title. Its rich text includes a heading, italics, the maker's name
    // and the version string.
    void aboutBoxNamesMakerAndVersion()
    {
        TestWindow window;
        ModalScript script;
        script.messageBox();
        window.ui->actionAbout->trigger();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles(), QStringList({"About Slotload"}));
        const QString text = script.texts().first();
        QVERIFY2(text.contains("<h2>") && text.contains("<i>") && text.contains("Ovelto"), qPrintable(text));
        QVERIFY2(text.contains("Slotload version 1.0.0"), qPrintable(text));
    }

    // The log viewer does nothing when no log file exists. Otherwise it opens a read-only,
    // non-modal text view of the log, cut at the first zero byte.
    void logViewerShowsTheLogUpToAZeroByte()
    {
        TestWindow window;
        {
            ModalScript nothing; // no log.txt: nothing shown
            window.ui->actionShow_log_file->trigger();
            MODAL_SCRIPT_DONE(nothing);
        }
        // The explicit size of 26 keeps the zero byte and the text after it, which a plain
        // C-string conversion would drop. That is 9 + 9 bytes of lines, 1 zero byte and 7 hidden
        // bytes.
        QVERIFY(TestFolders::writeAll(folders->logFile(), QByteArray("line one\nline two\n\0hidden\n", 26)));
        QString shown;
        ModalScript script;
        script.dialog("QDialog", [&shown](QDialog* dialog) {
            shown = dialog->findChild<QPlainTextEdit*>()->toPlainText();
            QVERIFY(dialog->findChild<QPlainTextEdit*>()->isReadOnly());
            QVERIFY(!dialog->isModal());
            dialog->accept();
        });
        window.ui->actionShow_log_file->trigger();
        // The viewer is not modal, so its contents are captured later from the event loop;
        // QTRY_VERIFY keeps processing events until they arrive.
        QTRY_VERIFY(!shown.isEmpty());
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(shown, QString("line one\nline two\n"));
    }

    // A settings file or log that cannot be written (here a folder stands in its place) is said once in
    // the status pane, however often it is written; the choice itself still takes effect.
    void unwritableSettingsAndLogAreSaidOnce_data()
    {
        QTest::addColumn<bool>("settingsBlocked");
        QTest::addColumn<bool>("logBlocked");
        QTest::newRow("both written") << false << false;
        QTest::newRow("settings blocked") << true << false;
        QTest::newRow("log blocked") << false << true;
        QTest::newRow("both blocked") << true << true;
    }
    void unwritableSettingsAndLogAreSaidOnce()
    {
        QFETCH(bool, settingsBlocked);
        QFETCH(bool, logBlocked);
        // A folder created at the settings path makes the settings file impossible to write.
        if (settingsBlocked) QVERIFY(QDir().mkpath(folders->programSettings()));
        if (logBlocked) QVERIFY(QDir().mkpath(folders->logFile()));
        const QString path = folders->home() + "/KX832_v5.hex";
        QVERIFY(TestFolders::writeAll(path, ":00000001FF\n"));

        TestWindow window;
        window.ui->lineEdit_moduleName->setText("832");
        // Two identical choices, each followed by a log line. A message shown every time would
        // appear twice in the pane.
        for (int choice = 0; choice < 2; ++choice) {
            ModalScript script;
            script.fileDialog(path);
            window.ui->pushButton_h86->click();
            MODAL_SCRIPT_DONE(script);
            window.traceLog("a line for the log");
            // Lets any queued status or log handling run before the next choice.
            QCoreApplication::processEvents();
        }
        QCOMPARE(window.ui->lineEdit_h86->text(), path);
        QVERIFY(window.ui->radioButton_cpu->isChecked());

        const QString pane = window.ui->textEdit_status->toPlainText();
        // The settings warning appears once exactly when the settings are blocked, and never
        // otherwise.
        QCOMPARE(pane.count("Slotload cannot write its settings to " + folders->programSettings() +
                            " : the file or its folder cannot be written."),
                 settingsBlocked ? 1 : 0);
        QCOMPARE(pane.count("Slotload cannot write its log to " + folders->logFile() + " : "),
                 logBlocked ? 1 : 0);
        // A settings file that can be written holds the chosen path.
        if (!settingsBlocked)
            QCOMPARE(QSettings(folders->programSettings(), QSettings::IniFormat)
                         .value("Slotload/h86_path")
                         .toString(),
                     path);
        // A log that can be written holds one line per loop pass.
        if (!logBlocked) QCOMPARE(folders->log().count("a line for the log"), 2);
    }

    // countLines counts newline characters and adds one for a final line that has no newline.
    // "a\nb" gives 2, "\n\n\n" gives 3, and 100000 bytes with no newline give 1.
    void countLinesCountsALastLineWithoutEnd_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("lines");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("two ended") << QByteArray("a\nb\n") << 2;
        QTest::newRow("last without end") << QByteArray("a\nb") << 2;
        QTest::newRow("blank lines") << QByteArray("\n\n\n") << 3;
        QTest::newRow("long line") << QByteArray(100000, 'x') << 1;
    }
    void countLinesCountsALastLineWithoutEnd()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, lines);
        const QString path = folders->work() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, content));
        QFile file(path);
        // The file is passed unopened. countLines opens it itself, and afterwards it stays open at
        // position 0.
        QCOMPARE(Slotload::countLines(file), lines);
        QVERIFY(file.isOpen());
        QCOMPARE(file.pos(), qint64(0));
        QBuffer buffer(&content);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        // The buffer is left at its end beforehand. It is still fully counted and rewound to 0, so
        // countLines seeks to the start on its own.
        buffer.seek(content.size());
        QCOMPARE(Slotload::countLines(&buffer), lines);
        QCOMPARE(buffer.pos(), qint64(0));
    }

    // A missing file, a write-only device and a null device all count as 0 lines.
    void countLinesOfNothing()
    {
        QFile missing(folders->work() + "/missing.hex");
        QCOMPARE(Slotload::countLines(missing), 0);
        QBuffer writeOnly;
        QVERIFY(writeOnly.open(QIODevice::WriteOnly));
        writeOnly.write("a\nb\n");
        QCOMPARE(Slotload::countLines(&writeOnly), 0);
        // The cast selects the overload taking a QIODevice pointer rather than a QFile.
        QCOMPARE(Slotload::countLines(static_cast<QIODevice*>(nullptr)), 0);
    }

    void waitLastsItsTimeAndKeepsEventsFlowing()
    {
        TestWindow window;
        bool handled = false;
        // A zero-delay timer runs only if events are processed, so it shows that wait(0) still
        // runs the event loop.
        QTimer::singleShot(0, [&handled] { handled = true; });
        window.wait(0);
        QVERIFY(handled);
        QElapsedTimer clock;
        clock.start();
        window.wait(30);
        // One millisecond of slack allows for timer rounding.
        QVERIFY(clock.elapsed() >= 29);
    }

    void waitIsScaledBySetting()
    {
        // With a wait scale of 100, a wait of 30000 ms lasts about 300 ms. The bounds accept 299
        // ms up to 5000 ms.
        RUN_AT_WAIT_SCALE("100");
        TestWindow window;
        QElapsedTimer clock;
        clock.start();
        window.wait(30000);
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(clock.elapsed() >= 299);
    }

    // Closing the last window asks the application to quit, which ends every running event loop at
    // once: a wait under way must still last its whole time. The log still takes lines afterwards.
    void waitLastsItsTimeAfterAQuitRequest()
    {
        TestWindow window;
        qint64 elapsed = -1;
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(10, qApp, &QCoreApplication::quit);
            QElapsedTimer clock;
            clock.start();
            window.wait(200);
            elapsed = clock.elapsed();
        });
        // exec returns after the quit, when the first timer's handler has finished the wait.
        QCoreApplication::exec();
        QVERIFY(elapsed >= 200);
        // The wait leaves no timer behind as a direct child of the window.
        QVERIFY(window.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
        QVERIFY(QLogger::QLoggerManager::instance()->isFinished());
        window.traceLog("after the quit");
        QVERIFY(folders->log().endsWith("{Slotload} after the quit\n"));
    }

private:
    // The folders and files for the current case; made in init and destroyed in cleanup.
    std::unique_ptr<SlotloadFolders> folders;
};

OVELTO_QT_TEST_MAIN(TestSlotloadWindow, ovelto::Program::Slotload, "Slotload")
#include "test_window.moc"
