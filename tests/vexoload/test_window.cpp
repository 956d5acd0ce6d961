// The Vexoload window without units: form, settings, menu actions, program file, status pane,
// progress, unit table rules, waits and line counts.
#include "vexoloadtest.h"

#include "connectwidget.h"
#include "modalscript.h"
#include "testenvironment.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

// Tests the Vexoload main window with no units attached: its form, its settings file, its menu
// actions, program file choice, status pane, progress bar, unit table rules, timed waits and line
// counting. Each test builds a TestWindow, whose ui, flags and helpers it reads or drives
// directly. A fresh TestFolders object gives each test its own home, settings file and seeded
// connection data. ModalScript queues the answers for the message boxes, file dialogs and menus
// that a call opens, and MODAL_SCRIPT_DONE closes each script once the call has returned. Settings
// checks open the program settings file with QSettings after the window's scope ends, to see what
// the window wrote.
class TestVexoloadWindow : public QObject {
    Q_OBJECT

private slots:
    // Each test gets a new VexoloadFolders, so seeded settings and files never carry over from one
    // test to the next.
    void init() { folders = std::make_unique<VexoloadFolders>(); }
    // Dropping the folders after each test also drops any settings or files the window wrote
    // during it.
    void cleanup() { folders.reset(); }

    // Every object from the form must exist under its exact object name and have exactly the
    // listed class name, so a renamed widget or a subclass in its place fails the test.
    void formHoldsEveryObject()
    {
        TestWindow window;
        const QList<QPair<QString, QString>> objects{
            {"actionPreserve_VEXO_configuration", "QAction"},
            {"actionSave_automatically_in_default_path", "QAction"},
            {"actionDon_t_save", "QAction"},
            {"actionDefault_path", "QAction"},
            {"actionAbout", "QAction"},
            {"actionUse_SSH_when_available", "QAction"},
            {"centralWidget", "QWidget"},
            {"verticalLayout_7", "QVBoxLayout"},
            {"splitter", "QSplitter"},
            {"layoutWidget", "QWidget"},
            {"verticalLayout_6", "QVBoxLayout"},
            {"groupBox", "QGroupBox"},
            {"verticalLayout_3", "QVBoxLayout"},
            {"connection", "ConnectWidget"},
            {"pushButton_connect", "QPushButton"},
            {"groupBox_vexolist", "QGroupBox"},
            {"verticalLayout_4", "QVBoxLayout"},
            {"tableWidget_vexolist", "QTableWidget"},
            {"groupBox_h86", "QGroupBox"},
            {"verticalLayout_5", "QVBoxLayout"},
            {"horizontalLayout", "QHBoxLayout"},
            {"lineEdit_h86", "QLineEdit"},
            {"pushButton_h86", "QPushButton"},
            {"pushButton_start", "QPushButton"},
            {"groupBox_status", "QGroupBox"},
            {"verticalLayout_2", "QVBoxLayout"},
            {"verticalLayout", "QVBoxLayout"},
            {"textEdit_status", "QTextEdit"},
            {"progressBar", "QProgressBar"},
            {"menuBar", "QMenuBar"},
            {"menuOptions", "QMenu"},
            {"menuSave_VEXO_configuration", "QMenu"},
            {"menu", "QMenu"},
            {"statusBar", "QStatusBar"},
        };
        // QVERIFY2 reports the missing name; the class name is compared as a plain string, so an
        // object of a derived class does not count as a match.
        for (const auto& [name, type] : objects) {
            QObject* object = window.findChild<QObject*>(name);
            QVERIFY2(object, qPrintable(name));
            QCOMPARE(QString(object->metaObject()->className()), type);
        }
        QCOMPARE(window.objectName(), QString("Vexoload"));
        QCOMPARE(window.windowTitle(), QString("Vexoload"));
        QVERIFY(!window.windowIcon().isNull());

        // The fixed sizes and titles below are layout details that the form has to keep.
        Ui_Vexoload* ui = window.ui;
        QCOMPARE(ui->splitter->orientation(), Qt::Vertical);
        QCOMPARE(ui->splitter->widget(0), ui->layoutWidget);
        QCOMPARE(ui->splitter->widget(1), static_cast<QWidget*>(ui->groupBox_status));
        QCOMPARE(ui->connection->frameShape(), QFrame::NoFrame);
        QCOMPARE(ui->pushButton_connect->minimumHeight(), 35);
        QCOMPARE(ui->pushButton_start->minimumHeight(), 35);
        QCOMPARE(ui->lineEdit_h86->maximumSize(), QSize(330, 31));
        QCOMPARE(ui->progressBar->maximumHeight(), 23);
        QCOMPARE(ui->groupBox->title(), QString("Connection :"));
        QCOMPARE(ui->groupBox_vexolist->title(), QString("VEXO List :"));
        QCOMPARE(ui->groupBox_h86->title(), QString("Intel Hex Program file :"));
        QCOMPARE(ui->groupBox_status->title(), QString("Status :"));
        QCOMPARE(ui->pushButton_connect->text(), QString("Connect"));
        QCOMPARE(ui->pushButton_h86->text(), QString("..."));
        QCOMPARE(ui->pushButton_start->text(), QString("START"));

        // The unit table can't be edited or selected, and its context menu policy is
        // Qt::CustomContextMenu, so a right click emits customContextMenuRequested instead of
        // showing a default menu.
        QTableWidget* table = ui->tableWidget_vexolist;
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
        QVERIFY(!table->showDropIndicator());
        QVERIFY(!table->alternatingRowColors());
        QVERIFY(table->showGrid());
        QVERIFY(!table->isCornerButtonEnabled());
        QCOMPARE(table->contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(table->columnCount(), 4);
        QStringList headers;
        for (int column = 0; column < 4; ++column)
            headers << table->horizontalHeaderItem(column)->text();
        QCOMPARE(headers, QStringList({"Address", "CPU Card", "Software Version", "Details / Status"}));

        // The status pane only shows text: it is read-only, keeps no undo history and ignores
        // mouse and keyboard interaction.
        QTextEdit* status = ui->textEdit_status;
        QVERIFY(status->isReadOnly());
        QVERIFY(!status->isUndoRedoEnabled());
        QCOMPARE(status->textInteractionFlags(), Qt::NoTextInteraction);

        // Construction state: START off, progress at 0.
        QVERIFY(!ui->pushButton_start->isEnabled());
        QCOMPARE(ui->progressBar->value(), 0);
        // Both flags start false and there is no progress offset; dialogs use the window itself as
        // their parent.
        QVERIFY(!window.unitsListed);
        QVERIFY(!window.programFileChosen);
        QCOMPARE(window.progressOffset, 0);
        QCOMPARE(window.dialogParent, static_cast<QWidget*>(&window));
    }

    // Compares each menu by the text of its actions, in order, with every separator written as
    // "-".
    void menusInTheirOrder()
    {
        TestWindow window;
        Ui_Vexoload* ui = window.ui;
        QCOMPARE(window.menuBar(), ui->menuBar);
        auto texts = [](QWidget* menu) {
            QStringList list;
            for (QAction* action : menu->actions())
                list << (action->isSeparator() ? QString("-") : action->text());
            return list;
        };
        QCOMPARE(texts(ui->menuBar), QStringList({"Options", "?"}));
        QCOMPARE(texts(ui->menuOptions), QStringList({"Preserve VEXO configuration", "Use SSH when available",
                                                      "Save VEXO configuration"}));
        QCOMPARE(texts(ui->menuSave_VEXO_configuration),
                 QStringList({"Keep configuration file in default path",
                              "Remove configuration file after restore", "-", "Default path ..."}));
        QCOMPARE(texts(ui->menu), QStringList({"About ..."}));
        QVERIFY(ui->actionPreserve_VEXO_configuration->isCheckable());
        QVERIFY(ui->actionUse_SSH_when_available->isCheckable());
        // SSH use is on from the start, while Default path is a plain action that can't be
        // checked.
        QVERIFY(ui->actionUse_SSH_when_available->isChecked());
        QVERIFY(!ui->actionDefault_path->isCheckable());
        // The unit menu belongs to the window and not to the menu bar; its save action has that
        // menu as its parent.
        QCOMPARE(texts(window.unitMenu), QStringList({"Save configuration into file ...",
                                                      "Load configuration from file ...", "Remove unit"}));
        QCOMPARE(window.saveConfigAction->parent(), window.unitMenu);
    }

    // Lists only the methods Vexoload declares itself, since methodOffset skips every inherited
    // one. Qt numbers them in declaration order, so adding, renaming or moving a signal or slot
    // changes this list.
    void signalsAndSlotsInOrder()
    {
        const QMetaObject& meta = Vexoload::staticMetaObject;
        QStringList methods;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
            methods << meta.method(i).methodSignature();
        QCOMPARE(methods,
                 QStringList({"currentSoftProgress(int)", "currentProgress(int)", "maxSoftProgress(int)",
                              "maxProgress(int)", "statusChanged(QString)", "aborted()",
                              "on_actionAbout_triggered()", "on_actionDefault_path_triggered()",
                              "on_actionDon_t_save_triggered()",
                              "on_actionSave_automatically_in_default_path_triggered()",
                              "on_pushButton_connect_clicked()", "on_pushButton_h86_clicked()",
                              "on_pushButton_start_clicked()", "removeUnitFromVexoList()",
                              "saveConfigIntoFile()", "loadConfigFromFile()", "showVexoListMenu(QPoint)",
                              "globalProgress(int)", "refreshTextEditStatus()"}));
    }

    // With no settings file, the window falls back to defaults. The inner scope destroys the
    // window so that it writes its settings before they are read.
    void settingsDefaultsWithoutFile()
    {
        {
            TestWindow window;
            // Default path is home plus Documents/ovelto/vexoload; the program file folder
            // defaults to home itself.
            QCOMPARE(window.defaultPath, folders->home() + "/Documents/ovelto/vexoload");
            QCOMPARE(window.h86Path, folders->home());
            QVERIFY(window.ui->actionPreserve_VEXO_configuration->isChecked());
            QVERIFY(window.ui->actionDon_t_save->isChecked());
            QVERIFY(!window.ui->actionSave_automatically_in_default_path->isChecked());
        }
        // After the window closes, the Vexoload group holds exactly these four keys; the booleans
        // are stored as the words true and false.
        QSettings settings(folders->programSettings(), QSettings::IniFormat);
        settings.beginGroup("Vexoload");
        QCOMPARE(settings.childKeys(),
                 QStringList({"defaultPath", "h86_path", "preserveConfig", "saveConfig"}));
        QCOMPARE(settings.value("defaultPath").toString(), folders->home() + "/Documents/ovelto/vexoload");
        QCOMPARE(settings.value("preserveConfig").toString(), QString("true"));
        QCOMPARE(settings.value("saveConfig").toString(), QString("false"));
    }

    // Seeded values are read when the window is built. Changes made later stay in memory until the
    // window is destroyed.
    void settingsReadAtStartAndWrittenAtClose()
    {
        folders->seedProgramSettings("defaultPath", "/srv/configs");
        folders->seedProgramSettings("h86_path", "/srv/fw/app.h86");
        folders->seedProgramSettings("preserveConfig", false);
        folders->seedProgramSettings("saveConfig", true);
        {
            TestWindow window;
            QCOMPARE(window.defaultPath, QString("/srv/configs"));
            QCOMPARE(window.h86Path, QString("/srv/fw/app.h86"));
            QVERIFY(!window.ui->actionPreserve_VEXO_configuration->isChecked());
            QVERIFY(window.ui->actionSave_automatically_in_default_path->isChecked());
            QVERIFY(!window.ui->actionDon_t_save->isChecked());
            // START stays off although a program file path is known.
            QVERIFY(!window.ui->pushButton_start->isEnabled());

            // These changes are saved only at close: the new path, Preserve turned back on, and
            // Don't save taking the place of the seeded saveConfig true.
            window.defaultPath = "/srv/other";
            window.ui->actionPreserve_VEXO_configuration->setChecked(true);
            window.ui->actionDon_t_save->trigger();
            // Nothing is written before the window closes.
            QSettings before(folders->programSettings(), QSettings::IniFormat);
            QCOMPARE(before.value("Vexoload/defaultPath").toString(), QString("/srv/configs"));
        }
        // With the window gone, the file holds the new values, while h86_path keeps the seeded one
        // because it was never changed.
        QSettings settings(folders->programSettings(), QSettings::IniFormat);
        QCOMPARE(settings.value("Vexoload/defaultPath").toString(), QString("/srv/other"));
        QCOMPARE(settings.value("Vexoload/h86_path").toString(), QString("/srv/fw/app.h86"));
        QCOMPARE(settings.value("Vexoload/preserveConfig").toBool(), true);
        QCOMPARE(settings.value("Vexoload/saveConfig").toBool(), false);
    }

    // Settings are written to conf.ini in the working folder current at close, so moving the
    // working folder while the window is open sends the write there.
    void settingsFollowTheWorkingFolder()
    {
        folders->seedProgramSettings("defaultPath", "/srv/first");
        const QString other = folders->home() + "/other";
        QDir().mkpath(other);
        {
            TestWindow window;
            QCOMPARE(window.defaultPath, QString("/srv/first"));
            // The working folder changes before the window is destroyed, so the destructor writes
            // into other/conf.ini.
            QDir::setCurrent(other);
        }
        // The file in the new folder carries the value the window had read from the seeded
        // settings.
        QSettings settings(other + "/conf.ini", QSettings::IniFormat);
        QCOMPARE(settings.value("Vexoload/defaultPath").toString(), QString("/srv/first"));
        TestWindow second;
        QCOMPARE(second.defaultPath, QString("/srv/first"));
    }

    // Unlike direct field changes, the two setters store their value in the settings file at once,
    // while the window is still open.
    void settersWriteAtOnce()
    {
        TestWindow window;
        window.setDefaultPath("/srv/a");
        window.setH86Path("/srv/b.hex");
        QSettings settings(folders->programSettings(), QSettings::IniFormat);
        QCOMPARE(settings.value("Vexoload/defaultPath").toString(), QString("/srv/a"));
        QCOMPARE(settings.value("Vexoload/h86_path").toString(), QString("/srv/b.hex"));
    }

    // Keep and Remove act as an exclusive pair: triggering the checked one again leaves it
    // checked, and triggering the other one swaps them.
    void saveOptionsStayExclusive()
    {
        TestWindow window;
        QAction* keep = window.ui->actionSave_automatically_in_default_path;
        QAction* remove = window.ui->actionDon_t_save;
        keep->trigger();
        QVERIFY(keep->isChecked() && !remove->isChecked());
        keep->trigger();
        QVERIFY(keep->isChecked() && !remove->isChecked());
        remove->trigger();
        QVERIFY(!keep->isChecked() && remove->isChecked());
        remove->trigger();
        QVERIFY(!keep->isChecked() && remove->isChecked());
    }

    // maxProgress sets the bar maximum. A software progress value is moved up by progressOffset
    // and sent on as currentProgress: 120 + 7 gives a single emission of 127, which the bar shows.
    void overallProgressAddsTheOffset()
    {
        TestWindow window;
        QSignalSpy current(&window, &Vexoload::currentProgress);
        emit window.maxProgress(300);
        QCOMPARE(window.ui->progressBar->maximum(), 300);
        window.progressOffset = 120;
        emit window.currentSoftProgress(7);
        QCOMPARE(current.size(), 1);
        QCOMPARE(current.at(0).at(0).toInt(), 127);
        QCOMPARE(window.ui->progressBar->value(), 127);
    }

    // The window is shown at a fixed size so the pane has a real scroll range. The 201 status
    // texts are appended as given, with no separator added, and the view must end scrolled to the
    // bottom with the cursor at the end.
    void statusPaneAppendsAndScrolls()
    {
        TestWindow window;
        window.resize(386, 400);
        window.show();
        for (int i = 0; i < 200; ++i)
            emit window.statusChanged(QString("line %1\n").arg(i));
        emit window.statusChanged("last");
        QTextEdit* pane = window.ui->textEdit_status;
        QVERIFY(pane->toPlainText().startsWith("line 0\nline 1\n"));
        QVERIFY(pane->toPlainText().endsWith("line 199\nlast"));
        QCOMPARE(pane->verticalScrollBar()->value(), pane->verticalScrollBar()->maximum());
        QVERIFY(pane->textCursor().atEnd());
    }

    // The About action opens one message box titled "Vexoload :", with an HTML body that names the
    // version from VEXOLOAD_VERSION.
    void aboutBox()
    {
        TestWindow window;
        ModalScript script;
        script.messageBox(QMessageBox::Ok);
        window.ui->actionAbout->trigger();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles(), QStringList({"Vexoload :"}));
        QVERIFY(script.texts().first().contains("<h2>"));
        QVERIFY(script.texts().first().contains("Vexoload version " VEXOLOAD_VERSION));
    }

    // An empty file dialog result counts as cancel and leaves the default path alone. A chosen
    // folder replaces it and is confirmed in a message box.
    void defaultPathChosenOrCancelled()
    {
        TestWindow window;
        const QString before = window.defaultPath;
        {
            ModalScript script;
            script.fileDialog(QString());
            window.ui->actionDefault_path->trigger();
            MODAL_SCRIPT_DONE(script);
            QCOMPARE(window.defaultPath, before);
        }
        const QString chosen = folders->home() + "/configs";
        QDir().mkpath(chosen);
        ModalScript script;
        script.fileDialog(chosen).messageBox(QMessageBox::Ok);
        window.ui->actionDefault_path->trigger();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.defaultPath, chosen);
        QCOMPARE(script.titles().last(), QString("Default Path :"));
        // The confirmation text is "New Path :", a blank line, then the new path.
        QCOMPARE(script.texts().last(), "New Path :\n\n" + chosen);
    }

    // With no units listed, a program file can be chosen but START stays disabled; a cancelled
    // dialog leaves the line edit empty and the flag false.
    void programFileWithoutUnits()
    {
        TestWindow window;
        const QString path = folders->home() + "/app.h86";
        QVERIFY(TestFolders::writeAll(path, ":00000001FF\n"));
        {
            ModalScript script;
            script.fileDialog(QString());
            window.ui->pushButton_h86->click();
            MODAL_SCRIPT_DONE(script);
            QVERIFY(window.ui->lineEdit_h86->text().isEmpty());
            QVERIFY(!window.programFileChosen);
        }
        ModalScript script;
        script.fileDialog(path);
        window.ui->pushButton_h86->click();
        MODAL_SCRIPT_DONE(script);
        // A chosen file fills the line edit, updates h86Path and sets programFileChosen.
        QCOMPARE(window.ui->lineEdit_h86->text(), path);
        QCOMPARE(window.h86Path, path);
        QVERIFY(window.programFileChosen);
        QVERIFY(!window.ui->pushButton_start->isEnabled());
    }

    // With units listed and a file chosen, START turns on and each row's state column shows
    // whether that unit's card accepts the file.
    void programFileMarksListedUnits()
    {
        TestWindow window;
        window.fillUnitTable("1", "KX7180", "4.02", "Waiting");
        window.fillUnitTable("2", "KX7120", "3.12", "Waiting");
        window.unitsListed = true;
        const QString path = folders->home() + "/CARD.HEX";
        QVERIFY(TestFolders::writeAll(path, ":00000001FF\n"));
        ModalScript script;
        script.fileDialog(path);
        window.ui->pushButton_h86->click();
        MODAL_SCRIPT_DONE(script);
        // For CARD.HEX, the KX7180 row becomes "Waiting ..." and the KX7120 row "Incompatible
        // Software".
        QCOMPARE(window.cell(0, 3), QString("Waiting ..."));
        QCOMPARE(window.cell(1, 3), QString("Incompatible Software"));
        QVERIFY(window.ui->pushButton_start->isEnabled());
    }

    // fillUnitTable trims and tidies its text: "  12 " becomes "12", the quotes around the card
    // name go, and the double space in "4.02  beta" becomes one.
    void unitTableRows()
    {
        TestWindow window;
        window.fillUnitTable("  12 ", "\"KX7180\"", "4.02  beta", "Waiting");
        QCOMPARE(window.table()->rowCount(), 1);
        QCOMPARE(window.cell(0, 0), QString("12"));
        QCOMPARE(window.cell(0, 1), QString("KX7180"));
        QCOMPARE(window.cell(0, 2), QString("4.02 beta"));
        // New rows start white in all four columns, and colourRow paints every cell of the row.
        for (int column = 0; column < 4; ++column)
            QCOMPARE(window.table()->item(0, column)->background().color(), QColor(Qt::white));
        window.colourRow(0, QColor(255, 127, 0));
        for (int column = 0; column < 4; ++column)
            QCOMPARE(window.table()->item(0, column)->background().color(), QColor(255, 127, 0));

        // The check overwrites every state, also one an earlier run wrote.
        window.table()->item(0, 3)->setText("Updated !");
        // With the same KX7180 row, /fw/update.bin gives "Incompatible Software" and /fw/card.hex
        // gives "Waiting ...".
        window.checkSoftwareCompatibility("/fw/update.bin");
        QCOMPARE(window.cell(0, 3), QString("Incompatible Software"));
        window.checkSoftwareCompatibility("/fw/card.hex");
        QCOMPARE(window.cell(0, 3), QString("Waiting ..."));

        window.fillUnitTable("13", "KX7120", "3.12", "Waiting");
        // With no current row, removing does nothing and both rows stay; once row 0 is current,
        // only that row goes.
        window.table()->setCurrentCell(-1, -1);
        window.removeUnitFromVexoList();
        QCOMPARE(window.table()->rowCount(), 2);
        window.table()->setCurrentCell(0, 0);
        window.removeUnitFromVexoList();
        QCOMPARE(window.table()->rowCount(), 1);
        QCOMPARE(window.cell(0, 0), QString("13"));

        // initUnitTable empties the rows but keeps the column headers.
        window.initUnitTable();
        QCOMPARE(window.table()->rowCount(), 0);
        QCOMPARE(window.table()->horizontalHeaderItem(2)->text(), QString("Software Version"));
    }

    // The unit menu opens only over a row. Asking at an empty spot opens nothing, which the empty
    // script checks.
    void unitMenuOnlyOverRows()
    {
        TestWindow window;
        window.show();
        {
            ModalScript script; // no window may open
            window.showVexoListMenu(QPoint());
            MODAL_SCRIPT_DONE(script);
        }
        window.fillUnitTable("1", "KX7180", "4.02", "Waiting");
        window.fillUnitTable("2", "KX7120", "3.12", "Waiting");
        // A right click on a row makes it the current one and asks for the menu there.
        QWidget* viewport = window.table()->viewport();
        // The centre of the second row's first cell, in viewport coordinates, is where the mouse
        // is aimed.
        const QPoint onSecondRow = window.table()->visualItemRect(window.table()->item(1, 0)).center();
        ModalScript script;
        script.menu("Remove unit");
        // QTest::mouseClick sends only a press and a release, so the context menu event is sent on
        // its own after the click has made the row current.
        QTest::mouseClick(viewport, Qt::RightButton, {}, onSecondRow);
        QContextMenuEvent request(QContextMenuEvent::Mouse, onSecondRow, viewport->mapToGlobal(onSecondRow));
        QCoreApplication::sendEvent(viewport, &request);
        MODAL_SCRIPT_DONE(script);
        // Picking "Remove unit" from the scripted menu removes the second row and leaves unit 1.
        QCOMPARE(window.table()->rowCount(), 1);
        QCOMPARE(window.cell(0, 0), QString("1"));
    }

    // With no current row, saving or loading a configuration opens no dialog at all, which the
    // empty script checks.
    void menuActionsWithoutCurrentRowDoNothing()
    {
        TestWindow window;
        window.fillUnitTable("1", "KX7180", "4.02", "Waiting");
        window.table()->setCurrentCell(-1, -1);
        ModalScript script; // neither a file dialog nor a box
        window.saveConfigAction->trigger();
        window.loadConfigAction->trigger();
        MODAL_SCRIPT_DONE(script);
    }

    // A VISA port with an empty resource name gives one empty address, which leads to a warning.
    // The table is cleared, but unitsListed stays as it was.
    void connectWithOneEmptyAddress()
    {
        // A VISA choice without a resource name is a list of one empty address.
        folders->seedConnection("port", "VISA");
        folders->seedConnection("visaName", "");
        TestWindow window;
        window.fillUnitTable("1", "KX7180", "4.02", "Waiting");
        window.unitsListed = true;
        ModalScript script;
        script.messageBox(QMessageBox::Ok);
        window.ui->pushButton_connect->click();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles(), QStringList({"Connection :"}));
        QCOMPARE(script.texts(),
                 QStringList({"No adresses specified,\nPlease specify them or try to search them"}));
        QCOMPARE(window.table()->rowCount(), 0);
        // The flags keep their state.
        QVERIFY(window.unitsListed);
    }

    // A TCP setup with an empty address list gives no address at all. No box opens, the table is
    // cleared, unitsListed turns false and START stays off.
    void connectWithNoAddressAtAll()
    {
        folders->seedTcpUnits("127.0.8.1", "");
        TestWindow window;
        window.fillUnitTable("1", "KX7180", "4.02", "Waiting");
        ModalScript script;
        window.ui->pushButton_connect->click();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.table()->rowCount(), 0);
        QVERIFY(!window.unitsListed);
        QVERIFY(!window.ui->pushButton_start->isEnabled());
    }

    // With the COM port chosen, an SSH upload stops at once with a box saying a TCP connection is
    // needed.
    void sshUploadNeedsTcp()
    {
        TestWindow window;
        window.ui->connection->setCOM();
        ModalScript script;
        script.messageBox(QMessageBox::Ok);
        window.uploadFileOverSsh();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles(), QStringList({"SSH"}));
        QCOMPARE(script.texts(), QStringList({"TCP connection required"}));
    }

    // wait keeps the event loop running: a 20 ms timer fires during a 150 ms wait. No QTimer is
    // left as a direct child of the window afterwards.
    void waitRunsTheEventLoop()
    {
        TestWindow window;
        bool fired = false;
        QTimer::singleShot(20, [&] { fired = true; });
        QElapsedTimer clock;
        clock.start();
        window.wait(150);
        QVERIFY(clock.elapsed() >= 150);
        QVERIFY(fired);
        QVERIFY(window.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    }

    // Closing the last window asks the application to quit, which ends every running event loop at
    // once: a wait under way (the settling time before a restore, a reconnection pass) must still
    // last its whole time.
    void waitLastsItsTimeAfterAQuitRequest()
    {
        // The wait runs inside a running application loop, and a quit is requested 10 ms into it.
        TestWindow window;
        qint64 elapsed = -1;
        // The zero timer starts the work only after exec below has begun, so both the quit and the
        // wait happen inside that loop.
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(10, qApp, &QCoreApplication::quit);
            QElapsedTimer clock;
            clock.start();
            window.wait(200);
            elapsed = clock.elapsed();
        });
        // exec returns once the quit takes effect; by then the lambda has finished and stored how
        // long the wait took.
        QCoreApplication::exec();
        QVERIFY(elapsed >= 200);
        QVERIFY(window.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    }

    // A wait scale of 100 turns a 30000 ms wait into 300 ms, which is the lower bound checked; the
    // 5000 ms upper bound shows the scale was applied.
    void waitIsScaledBySetting()
    {
        RUN_AT_WAIT_SCALE("100");
        TestWindow window;
        QElapsedTimer clock;
        clock.start();
        window.wait(30000);
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(clock.elapsed() >= 300);
    }

    // Files with an h86 or hex suffix are counted as text lines: a last line without a line feed
    // still counts, and a CR LF pair counts once. A file with no suffix is counted as 32-byte
    // records plus an end record.
    void countFileLines_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("count");
        QTest::newRow("three lines with final line feed") << "prog.h86" << QByteArray("a\nb\nc\n") << 3;
        QTest::newRow("three lines without final line feed") << "prog.h86" << QByteArray("a\nb\nc") << 3;
        QTest::newRow("CR LF lines") << "prog.hex" << QByteArray("a\r\nb\r\n") << 2;
        QTest::newRow("empty text file") << "prog.hex" << QByteArray() << 0;
        // 100 bytes: three records of 32, one of 4, the end record.
        QTest::newRow("binary image") << "image" << QByteArray(100, 'x') << 5;
        // 64 KiB + 1: 2048 records, the extended address record, one record, the end record.
        QTest::newRow("binary image past 64 KiB") << "image" << QByteArray(65537, '\1') << 2051;
        // An empty binary image still gets its end record, so the count is 1, while an empty text
        // file counts 0.
        QTest::newRow("empty binary image") << "image" << QByteArray() << 1;
    }
    // Writes each data row to a file under home and compares the count.
    void countFileLines()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, count);
        TestWindow window;
        const QString path = folders->home() + "/" + name;
        QVERIFY(TestFolders::writeAll(path, content));
        QFile file(path);
        QCOMPARE(window.countFileLines(&file), count);
        // A text file must be left open and rewound to its start after counting; this is checked
        // only for names that have a suffix.
        if (!QFileInfo(path).suffix().isEmpty()) {
            QVERIFY(file.isOpen());
            QCOMPARE(file.pos(), 0);
        }
    }

    // A null file and a file that does not exist both count as 0 lines.
    void countFileLinesOfNothing()
    {
        TestWindow window;
        QCOMPARE(window.countFileLines(nullptr), 0);
        QFile missing(folders->home() + "/missing.h86");
        QCOMPARE(window.countFileLines(&missing), 0);
    }

private:
    // Created in init and reset in cleanup, so each test has its own folders.
    std::unique_ptr<TestFolders> folders;
};

OVELTO_QT_TEST_MAIN(TestVexoloadWindow, ovelto::Program::Vexoload, "Vexoload")
#include "test_window.moc"
