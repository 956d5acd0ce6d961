// The Vexodesk main window: its form, first start, settings, connecting over TCP, serial and VISA to
// the simulated chassis, the fixed button, the editors, sending a file line by line, the button
// column with its menu, help, about, and closing.
#include "terminal.h"

#include "connectwidget.h"
#include "consoletest.h"
#include "dialog_texteditor.h"
#include "editablepushbutton.h"
#include "modalscript.h"
#include "onshow.h"
#include "testenvironment.h"
#include "testfolders.h"
#include "ui_terminal.h"
#include "vexoconsole.h"

#include <simchassis.h>
#include <standin_control.h>

#include <QAction>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Re-exports Terminal's constructors, form, user-button list and setButtons with public access, so
// each test can click the window's widgets, read its buttons and replace the column directly
// instead of going through menus.
class TestTerminal : public Terminal {
public:
    using Terminal::setButtons;
    using Terminal::Terminal;
    using Terminal::ui;
    using Terminal::userButtons;

    // The console is the form's text area; formTree checks that its class is VexoConsole.
    VexoConsole* console() const { return ui->textEdit; }
    // Lists the commands of the user buttons in their userButtons order. The fixed syst:error
    // button is not in userButtons, so it never shows here: firstStart finds userButtons empty
    // while that button is present.
    QStringList functions() const
    {
        // Stays empty when no user button exists, which is what a zero or absent ButtonsCount
        // gives.
        QStringList result;
        for (const EditablePushButton* button : userButtons)
            result << button->function();
        return result;
    }
};

// Vexodesk keeps its own settings in the group "Vexodesk", its connection choice in "Connection".
class VexodeskFolders : public TestFolders {
public:
    VexodeskFolders() : TestFolders("Vexodesk", "Connection") {}
};

// QIcon offers no equality test, so each icon is rendered at a fixed 32 x 32 and compared as an
// image. This is how the tests tell the connected icon from the disconnected one.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(32, 32).toImage();
}

// Waits on the console's textChanged until its plain text holds `text` anywhere, and returns
// whether it did; a text already shown is found at the first check.
bool waitForText(VexoConsole* console, const QString& text)
{
    return waitUntil(console, &QTextEdit::textChanged, [=] { return console->toPlainText().contains(text); });
}

// A timer may end up to a millisecond short of its interval as the clock is read.
constexpr std::chrono::milliseconds timerRounding{1};

// Notes when each line reached the unit.
class Arrivals {
public:
    // Called from the unit's command handler, which noteArrivals installs, while the test thread
    // later calls taken(); the mutex keeps the two from touching the vector at the same time.
    void note(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back({line, std::chrono::steady_clock::now()});
    }
    // Hands back a copy made under the lock, so the caller can walk the lines while the unit may
    // still be adding more.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

private:
    // Guards `lines` between the unit's handler and the test thread.
    std::mutex mutex;
    // Each received line with the moment it arrived, in arrival order.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> lines;
};

// Notes when each text first showed in the console. The console shows a line as it writes it and
// waits its delay after the write, so the next line cannot reach the unit before that delay has
// passed since the earlier line showed, however late the unit's thread notices either of them.
class Echoes {
public:
    // Connects with the console as context, so the slot runs on the console's thread and the
    // connection goes away with the console. Each change stores a snapshot of the whole text with
    // its time, so the first snapshot that holds a line marks when that line showed.
    explicit Echoes(VexoConsole* console)
    {
        // Captures `this`, so the object must not move or be copied while the connection stands.
        connection = QObject::connect(console, &QTextEdit::textChanged, console, [this, console] {
            views.push_back({console->toPlainText(), std::chrono::steady_clock::now()});
        });
    }
    // The console outlives this object in every test (the window is declared first), so without
    // the disconnect a later text change would write into a destroyed vector.
    ~Echoes() { QObject::disconnect(connection); }
    // A copy would share the connection whose lambda still points at the original's `views`, so
    // copying is ruled out.
    Echoes(const Echoes&) = delete;
    Echoes& operator=(const Echoes&) = delete;

    // When a line reading `line` first showed; the epoch's end when it never did.
    std::chrono::steady_clock::time_point of(const std::string& line) const
    {
        // Appends the line end, so a line counts as shown only once it is complete: "*rst" is
        // found in "Connected ...\n*rst\n" but not in a snapshot that ends in "*rs".
        const QString shown = QString::fromStdString(line) + "\n";
        // Snapshots are in time order, so the first match is the earliest moment the line showed.
        for (const auto& [view, time] : views)
            if (view.contains(shown)) return time;
        // With the latest possible time, any gap measured as arrival minus this value comes out
        // hugely negative, so the delay checks fail rather than pass.
        return std::chrono::steady_clock::time_point::max();
    }

private:
    // Kept only so the destructor can break exactly this connection.
    QMetaObject::Connection connection;
    // One entry per textChanged: the full text at that moment and when it changed.
    std::vector<std::pair<QString, std::chrono::steady_clock::time_point>> views;
};

// Receives the URLs that the desktop opener would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL handed to the handler, in the order the program asked to open them.
    QList<QUrl> urls;
public slots:
    // Must be a slot: QDesktopServices::setUrlHandler reaches the handler by the method name given
    // as a string, here "open".
    void open(const QUrl& url) { urls << url; }
};

// Returns the first radio button whose text matches exactly, or nullptr; typeCommand uses the
// result without a check, so the dialog must offer both "yes" and "no".
QRadioButton* radio(QDialog* dialog, const QString& text)
{
    for (QRadioButton* button : dialog->findChildren<QRadioButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

// Builds a step for ModalScript that fills the button dialog: the command goes into its line edit,
// "yes" or "no" is checked for `send`, and OK or Cancel is clicked. In columnMenuAddsButtons, "
// meas:&volt?  " with send set becomes the function "meas:&volt?\n".
std::function<void(QDialog*)> typeCommand(const QString& command, bool send, bool ok = true)
{
    return [=](QDialog* dialog) {
        // Takes the first line edit the dialog holds, so the dialog must have one.
        dialog->findChild<QLineEdit*>()->setText(command);
        radio(dialog, send ? "yes" : "no")->setChecked(true);
        dialog->findChild<QDialogButtonBox*>()
            ->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
            ->click();
    };
}

// Renders a rectangle for failure messages; QRect(40, 50, 700, 520) gives "40,50 700 x 520".
QString describe(const QRect& rect)
{
    return QString("%1,%2 %3 x %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// Only direct children are taken, so widgets inside an editor are never counted; the tests take
// last() as the editor opened most recently.
QList<Dialog_textEditor*> editorsOf(QWidget& window)
{
    return window.findChildren<Dialog_textEditor*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

// Runs the Vexodesk main window against simulated units. init gives each test fresh settings
// folders and a fresh unit, and the helpers at the end start servers for that unit, connect the
// window and send text through an editor.
class TestVexodeskTerminal : public QObject {
    Q_OBJECT

private slots:
    // Each test starts from new settings and a new unit, so buttons, delays and command handlers
    // never carry over from the test before.
    void init()
    {
        // The "Vexodesk" and "Connection" group names go to TestFolders here.
        folders = std::make_unique<VexodeskFolders>();
        unit = std::make_shared<vexosim::Unit>("712", "2.10");
    }
    void cleanup()
    {
        servers.clear();
        lines.clear();
        visa.reset();
        unit.reset();
        folders.reset();
    }

    // Checks the generated form: which object sits in which layout at which index, spacing,
    // margins, size policies, limits and texts.
    void formTree()
    {
        TestTerminal window;
        Ui_Terminal* ui = window.ui;
        // Each object in its layout, at its place.
        const struct {
            QObject* object;
            const char* className;
            QLayout* layout;
            int index;
        } placed[] = {
            {ui->verticalLayout_5, "QVBoxLayout", ui->verticalLayout_3, 0},
            {ui->horizontalLayout_2, "QHBoxLayout", ui->verticalLayout_5, 0},
            {ui->verticalLayout, "QVBoxLayout", ui->horizontalLayout_2, 0},
            {ui->pushButton_connect, "QPushButton", ui->verticalLayout, 0},
            {ui->pushButton_disconnect, "QPushButton", ui->verticalLayout, 1},
            {ui->frame, "ConnectWidget", ui->horizontalLayout_2, 1},
            {ui->verticalLayout_2, "QVBoxLayout", ui->horizontalLayout_2, 2},
            {ui->pushButton_openTextEditor, "QPushButton", ui->verticalLayout_2, 0},
            {ui->horizontalLayout, "QHBoxLayout", ui->verticalLayout_2, 1},
            {ui->label, "QLabel", ui->horizontalLayout, 0},
            {ui->spinBox_lineDelay, "QSpinBox", ui->horizontalLayout, 1},
            {ui->pushButton_clearScreen, "QPushButton", ui->verticalLayout_2, 2},
            {ui->horizontalLayout_text_buttons, "QHBoxLayout", ui->verticalLayout_5, 1},
            {ui->textEdit, "VexoConsole", ui->horizontalLayout_text_buttons, 0},
            {ui->buttonsScrollArea, "QScrollArea", ui->horizontalLayout_text_buttons, 1},
            {ui->widget_customButtons, "QWidget", ui->verticalLayout_6, 0},
            {ui->layout_buttons, "QVBoxLayout", ui->verticalLayout_4, 0},
            {ui->pushButton_systError, "EditablePushButton", ui->layout_buttons, 0},
        };
        // For each entry, the class must match and the layout item at that index must hold this
        // very object, either as a widget or as a nested layout.
        for (const auto& entry : placed) {
            QCOMPARE(QString(entry.object->metaObject()->className()), QString(entry.className));
            QLayoutItem* item = entry.layout->itemAt(entry.index);
            QVERIFY2(item, entry.className);
            // A layout item holds a widget or a layout. Both are brought to QObject, so one
            // pointer comparison covers both kinds of entry.
            QObject* held = item->widget() ? static_cast<QObject*>(item->widget())
                                           : static_cast<QObject*>(item->layout());
            QVERIFY2(held == entry.object, qPrintable(entry.object->objectName()));
        }
        // After the three columns at indices 0 to 2 comes a spacer that pushes them left.
        QVERIFY(ui->horizontalLayout_2->itemAt(3)->spacerItem());
        QCOMPARE(ui->horizontalLayout_2->itemAt(3)->spacerItem()->sizeHint(), QSize(40, 20));
        QCOMPARE(ui->buttonsScrollArea->widget(), ui->scrollAreaWidgetContents_2);
        QCOMPARE(ui->centralWidget->layout(), ui->verticalLayout_3);
        QCOMPARE(window.centralWidget(), ui->centralWidget);
        QCOMPARE(window.menuBar(), static_cast<QWidget*>(ui->menuBar));
        QCOMPARE(window.statusBar(), ui->statusBar);
        QCOMPARE(window.toolBarArea(ui->mainToolBar), Qt::TopToolBarArea);
        QVERIFY(!ui->mainToolBar->isMovable() && !ui->mainToolBar->isFloatable());

        // Every named box layout of the form uses spacing 6. Layouts inside the ConnectWidget
        // frame or inside the fixed button are skipped, since they belong to those widgets, and
        // unnamed layouts are skipped as well.
        for (QBoxLayout* layout : window.findChildren<QBoxLayout*>()) {
            // The first test catches the frame's own top layout, whose parent is the frame itself;
            // the second catches layouts deeper inside it.
            if (layout->parent() == ui->frame || ui->frame->isAncestorOf(layout->parentWidget())) continue;
            if (layout->parentWidget() == ui->pushButton_systError ||
                ui->pushButton_systError->isAncestorOf(layout->parentWidget()))
                continue;
            if (layout->objectName().isEmpty()) continue;
            QVERIFY2(layout->spacing() == 6, qPrintable(layout->objectName()));
        }
        QCOMPARE(ui->verticalLayout_3->contentsMargins(), QMargins(11, 11, 11, 11));
        QCOMPARE(ui->verticalLayout_4->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(ui->verticalLayout_6->contentsMargins().left(), 5);
        QCOMPARE(ui->verticalLayout_6->contentsMargins().right(), 5);
        QCOMPARE(ui->layout_buttons->contentsMargins(), QMargins(0, 0, 0, 0));

        QCOMPARE(ui->pushButton_connect->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(ui->frame->sizePolicy().verticalPolicy(), QSizePolicy::Maximum);
        QCOMPARE(ui->frame->frameShape(), QFrame::StyledPanel);
        QCOMPARE(ui->frame->frameShadow(), QFrame::Plain);
        QCOMPARE(ui->buttonsScrollArea->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
        QCOMPARE(ui->buttonsScrollArea->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QVERIFY(ui->buttonsScrollArea->widgetResizable());
        QCOMPARE(ui->label->minimumSize(), QSize(80, 30));
        QCOMPARE(ui->spinBox_lineDelay->minimumSize(), QSize(55, 30));
        QCOMPARE(ui->spinBox_lineDelay->minimum(), 0);
        QCOMPARE(ui->spinBox_lineDelay->maximum(), 1000);
        QCOMPARE(ui->spinBox_lineDelay->singleStep(), 10);

        // An "&" marks the letter that becomes the button's Alt shortcut, so the texts keep it.
        const QList<QPair<QWidget*, QString>> texts{
            {ui->pushButton_connect, "&Connect"},
            {ui->pushButton_disconnect, "&Disconnect"},
            {ui->pushButton_openTextEditor, "Open text editor"},
            {ui->pushButton_clearScreen, "Clear &Screen"},
            {ui->pushButton_systError, "syst:&error?"},
        };
        for (const auto& [widget, text] : texts)
            QCOMPARE(static_cast<QAbstractButton*>(widget)->text(), text);
        QCOMPARE(ui->label->text(), QString("Line Delay (ms) :"));

        // Set up on a window of another name, the form keeps that name.
        QMainWindow other;
        // A name set before setupUi is one the form must leave alone.
        other.setObjectName("other");
        Ui_Terminal form;
        form.setupUi(&other);
        QCOMPARE(other.objectName(), QString("other"));
        // The form's own title. Terminal replaces it, and firstStart expects "Vexo Terminal".
        QCOMPARE(other.windowTitle(), QString("MainWindow"));
        // The form's default delay, before any setting is read.
        QCOMPARE(form.spinBox_lineDelay->value(), 50);
        // A bare form's button column holds only the fixed button.
        QCOMPARE(form.layout_buttons->count(), 1);
    }

    // Rows of expected signatures, in declaration order. ButtonsManager declares none.
    void metaObjects_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QStringList>("methods");
        QTest::newRow("Terminal") << "Terminal"
                                  << QStringList({"on_pushButton_connect_clicked()",
                                                  "on_pushButton_disconnect_clicked()",
                                                  "on_pushButton_openTextEditor_clicked()", "setIcon(bool)",
                                                  "showButtonsWidgetMenu()", "removeButton()",
                                                  "removeAllButtons()", "setFilePath(QString)", "about()",
                                                  "help()", "resizeScrollArea()"});
        QTest::newRow("EditablePushButton")
            << "EditablePushButton"
            << QStringList({"clicked(QString)", "changed()", "removeQuery()", "setFunction(QString)", "set()",
                            "showCustomContextMenu()", "sendScpiCmd()"});
        QTest::newRow("ButtonsManager") << "ButtonsManager" << QStringList();
        QTest::newRow("Dialog_textEditor")
            << "Dialog_textEditor"
            << QStringList({"writeTextRequested(QString)", "pathChanged(QString)",
                            "on_textEdit_textChanged()", "newTxt()", "openTxt()", "saveTxt()", "saveTxtAs()",
                            "saveAs(QString)", "updateTitle()", "updateTxtHasChanged(bool)",
                            "on_pushButton_send_clicked()"});
    }

    // Each class's own signals and slots, in their order; nothing else.
    void metaObjects()
    {
        // Each row names one class and the exact signatures it adds itself.
        QFETCH(QString, className);
        QFETCH(QStringList, methods);
        const std::map<QString, const QMetaObject*> classes{
            {"Terminal", &Terminal::staticMetaObject},
            {"EditablePushButton", &EditablePushButton::staticMetaObject},
            {"ButtonsManager", &ButtonsManager::staticMetaObject},
            {"Dialog_textEditor", &Dialog_textEditor::staticMetaObject},
        };
        // std::map::at throws for a name not in the table, so a row with an unknown class fails
        // loudly.
        const QMetaObject* meta = classes.at(className);
        QStringList own;
        // Starting at methodOffset skips everything inherited from QObject and the base classes,
        // so only the class's own signals and slots are collected.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            own << QString::fromLatin1(meta->method(i).methodSignature());
        QCOMPARE(own, methods);
        // Equal counts mean the class declares no properties of its own.
        QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    }

    // Without any settings: title, size, icon, default delay, no user buttons, connect and
    // disconnect states, the "?" menu, and an editor that starts in the documents folder.
    void firstStart()
    {
        // The folder is created first so the editor's open dialog has a real place to start in.
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(documents));
        TestTerminal window;
        Ui_Terminal* ui = window.ui;
        QCOMPARE(window.objectName(), QString("Terminal"));
        QCOMPARE(window.windowTitle(), QString("Vexo Terminal"));
        QCOMPARE(window.size(), QSize(562, 475));
        QVERIFY(ui->mainToolBar->isHidden());
        // Nothing is connected yet, so the window shows the "off" icon.
        QCOMPARE(iconImage(window.windowIcon()), iconImage(QIcon(":/vexodeskOff.ico")));
        // Makes sure the two icons really differ; otherwise every icon comparison in this file
        // would pass whatever the window showed.
        QVERIFY(iconImage(QIcon(":/vexodesk.ico")) != iconImage(QIcon(":/vexodeskOff.ico")));
        QCOMPARE(ui->spinBox_lineDelay->value(), 50);
        QVERIFY(window.userButtons.isEmpty());
        QCOMPARE(ui->layout_buttons->count(), 1);
        // The fixed button keeps the "&" and the line end in its function; the "&" is dropped only
        // when the command is sent, as connectAndDisconnect shows.
        QCOMPARE(ui->pushButton_systError->function(), QString("syst:&error?\n"));
        QCOMPARE(ui->widget_customButtons->toolTip(), QString("right-click to add custom button"));
        QCOMPARE(ui->widget_customButtons->contextMenuPolicy(), Qt::CustomContextMenu);
        QVERIFY(ui->frame->isEnabled());
        QVERIFY(ui->pushButton_connect->isEnabled());
        QVERIFY(!ui->pushButton_disconnect->isEnabled());
        QVERIFY(ui->frame->property("terminal").toBool());

        // The menu bar holds exactly one menu, "?", with help and about in that order;
        // helpOpensTheManual and aboutBox trigger them by index.
        const QList<QAction*> menus = ui->menuBar->actions();
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus.first()->text(), QString("?"));
        QStringList entries;
        for (QAction* action : menus.first()->menu()->actions())
            entries << action->text();
        QCOMPARE(entries, QStringList({"help", "about"}));

        // An editor opened now starts at the documents folder.
        ui->pushButton_openTextEditor->click();
        QCOMPARE(editorsOf(window).size(), 1);
        Dialog_textEditor* editor = editorsOf(window).first();
        QVERIFY(editor->isVisible());
        QVERIFY(editor->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(iconImage(editor->windowIcon()), iconImage(QIcon(":/vexodesk.ico")));
        // The empty answer closes the open dialog without picking a file; script.texts() reports
        // the folder the dialog was shown in.
        ModalScript script;
        script.fileDialog(QString());
        editor->openTxt();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.texts(), QStringList({QDir(documents).absolutePath()}));
    }

    // Checks that the label beside the spin box has room for its whole text once the window is on
    // screen.
    void firstStartShowsTheWholeLineDelayLabel()
    {
        // The connection chooser leaves the label little room beside the spin box on first start.
        TestTerminal window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QLabel* label = window.ui->label;
        // The room the label's frame and margins leave for text.
        const QRect room = label->contentsRect();
        // Lays the text out at the label's own width with its alignment and wrapping; the 1000 px
        // height gives wrapped lines room to grow, so a text too tall for the label shows in the
        // height check.
        const QRect needed = label->fontMetrics().boundingRect(
            QRect(0, 0, room.width(), 1000),
            int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0), label->text());
        QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
                 qPrintable(QString("needs %1 x %2, has %3 x %4")
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(room.width())
                                .arg(room.height())));
    }

    // The hole at Button_1 is either a missing key or a key set to an empty string; both must be
    // skipped alike.
    void settingsRoundTrip_data()
    {
        QTest::addColumn<bool>("holeIsEmpty");
        QTest::newRow("key absent") << false;
        QTest::newRow("key empty") << true;
    }

    // Seeds a count of 3 with keys 0 to 3 and a look-alike key. Keys 0 and 2 give buttons. Key 1
    // is absent or empty and skipped, key 3 lies at the count and is ignored, and "Button_02" is
    // not read as index 2. Closing writes the two buttons back as Button_0 and Button_1.
    void settingsRoundTrip()
    {
        QFETCH(bool, holeIsEmpty);
        folders->seedProgramSettings("LineDelay", 200);
        folders->seedProgramSettings("ButtonsCount", 3);
        folders->seedProgramSettings("Button_0", "meas:&volt?\n");
        if (holeIsEmpty) folders->seedProgramSettings("Button_1", "");
        folders->seedProgramSettings("Button_2", "volt 1");
        folders->seedProgramSettings("Button_3", "above the count\n");
        folders->seedProgramSettings("Button_02", "not a key of ours\n");
        QRect geometry;
        {
            TestTerminal window;
            QCOMPARE(window.ui->spinBox_lineDelay->value(), 200);
            QCOMPARE(window.functions(), QStringList({"meas:&volt?\n", "volt 1"}));
            // Index 0 of the column is the fixed button, so user buttons start at 1.
            QCOMPARE(window.ui->layout_buttons->indexOf(window.userButtons.at(0)), 1);
            QCOMPARE(window.ui->layout_buttons->indexOf(window.userButtons.at(1)), 2);
            // The label drops the line end but keeps the "&".
            QCOMPARE(window.userButtons.at(0)->text(), QString("meas:&volt?"));
            window.ui->spinBox_lineDelay->setValue(330);
            window.show();
            window.setGeometry(40, 50, 700, 520);
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Read only once the window is shown, so the comparison at the end uses the geometry
            // the window really got.
            geometry = window.geometry();
        }
        // Opened after the window's destructor, which is when the window writes its settings.
        QSettings settings(folders->programSettings(), QSettings::IniFormat);
        settings.beginGroup("Vexodesk");
        QCOMPARE(settings.value("LineDelay").toInt(), 330);
        QCOMPARE(settings.value("ButtonsCount").toInt(), 2);
        QCOMPARE(settings.value("Button_0").toString(), QString("meas:&volt?\n"));
        QCOMPARE(settings.value("Button_1").toString(), QString("volt 1"));
        // Keys from an earlier run with more buttons stay untouched.
        QCOMPARE(settings.value("Button_2").toString(), QString("volt 1"));
        QCOMPARE(settings.value("Button_3").toString(), QString("above the count\n"));
        // The window state and the geometry are saved too; their contents are not checked here.
        QVERIFY(!settings.value("State").toByteArray().isEmpty());
        QVERIFY(!settings.value("Geometry").toByteArray().isEmpty());
        settings.endGroup();

        TestTerminal again;
        QCOMPARE(again.ui->spinBox_lineDelay->value(), 330);
        QCOMPARE(again.functions(), QStringList({"meas:&volt?\n", "volt 1"}));
        // The restart takes back the saved size.
        QCOMPARE(again.size(), geometry.size());
    }

    // Keys exist at indices 0, 3 and 7, plus the look-alike "Button_03". A count reads only the
    // indices below it: 2 gives only "a\n", 0 gives nothing. Values that are not a usable count
    // read every key present, in index order.
    void damagedButtonCount_data()
    {
        QTest::addColumn<QVariant>("count");
        QTest::addColumn<QStringList>("functions");
        const QStringList all{"a\n", "b", "c\n"};
        QTest::newRow("the largest int") << QVariant(2147483647) << all;
        QTest::newRow("below the keys") << QVariant(2) << QStringList({"a\n"});
        QTest::newRow("zero") << QVariant(0) << QStringList();
        // Not a count: every button key present is read.
        QTest::newRow("negative") << QVariant(-4) << all;
        QTest::newRow("not a number") << QVariant("many") << all;
        QTest::newRow("empty") << QVariant("") << all;
        // 2147483648 and 4294967296 become a negative number and 0 when cut to 32 bits; these rows
        // expect every key, the same as any other value that is not a count.
        QTest::newRow("one beyond the largest int") << QVariant(Q_INT64_C(2147483648)) << all;
        QTest::newRow("a multiple of 2^32") << QVariant(Q_INT64_C(4294967296)) << all;
        QTest::newRow("beyond any integer") << QVariant("99999999999999999999999") << all;
    }

    // After loading, the window is closed, and the count it writes must equal the buttons it
    // showed. The buttons are rewritten from index 0, so in the row with all three, "c\n" lands in
    // Button_2 while Button_7 keeps its old value.
    void damagedButtonCount()
    {
        QFETCH(QVariant, count);
        QFETCH(QStringList, functions);
        folders->seedProgramSettings("ButtonsCount", count);
        folders->seedProgramSettings("Button_0", "a\n");
        folders->seedProgramSettings("Button_7", "c\n");
        folders->seedProgramSettings("Button_3", "b");
        folders->seedProgramSettings("Button_03", "not a key of ours\n");
        {
            TestTerminal window;
            // The window lives only in this block, so its settings are written before they are
            // read below.
            QCOMPARE(window.functions(), functions);
        }
        // The close keeps them, and the next start shows them again. Keys it does not rewrite stay.
        QSettings settings(folders->programSettings(), QSettings::IniFormat);
        settings.beginGroup("Vexodesk");
        QCOMPARE(settings.value("ButtonsCount").toString(), QString::number(functions.size()));
        QCOMPARE(settings.value("Button_7").toString(), QString("c\n"));
        QCOMPARE(settings.value("Button_03").toString(), QString("not a key of ours\n"));
        TestTerminal again;
        QCOMPARE(again.functions(), functions);
    }

    // A seeded delay is held to the spin box's range, and the console uses the held value, not the
    // raw setting.
    void lineDelayFromSettingsReachesTheConsole()
    {
        // 5000 is held to the spin box's 1000, which the console gets: the lines go 1 s apart.
        folders->seedProgramSettings("LineDelay", 5000);
        Arrivals arrivals;
        // Installed before the server starts, so no command can reach the unit before it is
        // recorded.
        noteArrivals(arrivals);
        serveTcp("127.0.15.10");
        TestTerminal window;
        QCOMPARE(window.ui->spinBox_lineDelay->value(), 1000);
        connectWindow(window);
        // Made after connecting, so the snapshots hold only what the send puts in the console.
        Echoes echoes(window.console());
        sendFromEditor(window, "*rst\nvolt 1\n");
        QVERIFY(unit->log().waitForLine("volt 1", eventWait));
        const auto taken = arrivals.taken();
        // Exactly two lines reached the unit, one for each command line.
        QCOMPARE(int(taken.size()), 2);
        // The console waits between its writes.
        QVERIFY(taken.at(1).second - echoes.of(taken.at(0).first) >= 1000ms - timerRounding);
    }

    // Each row pairs a connection kind with the first console line it must produce.
    void connectAndDisconnect_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("TCP") << "TCP"
                             << "Connected : TCP / 127.0.15.20\n";
        QTest::newRow("serial") << "serial"
                                << "Connected : COM61 / 0A\n";
        QTest::newRow("VISA") << "VISA"
                              << "Connected : VISA / TCPIP0::127.0.15.22::INSTR\n";
    }

    // Connects over TCP, serial or VISA as the row says. It checks the connected state, the fixed
    // button's round trip, the clear button and the disconnected state.
    void connectAndDisconnect()
    {
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        // Serial ports are looked up in this temporary folder through OVELTO_COM_DIR, which is
        // removed again at the end of the test.
        vexosim::TempDir comDir;
        if (kind == "TCP") {
            serveTcp("127.0.15.20");
        } else if (kind == "serial") {
            qputenv("OVELTO_COM_DIR", QByteArray::fromStdString(comDir.path()));
            // Two units share the line, and the seeded address 10 (0x0A) picks this test's unit,
            // which is why the console shows "COM61 / 0A".
            lines.push_back(std::make_unique<vexosim::SerialLine>());
            lines.back()->add(std::make_shared<vexosim::Unit>("718", "3.00"), 0x01);
            lines.back()->add(unit, 0x0A);
            lines.back()->setComName(comDir.path(), 61);
            folders->seedConnection("port", "COM");
            folders->seedConnection("rsPort", "COM61");
            folders->seedConnection("rsAddress", 10);
            folders->seedConnection("rsSpeed", "19200");
        } else {
            visa = std::make_unique<ovelto::test::VisaStandIn>();
            servers.push_back(std::make_unique<vexosim::TcpServer>(unit, "127.0.15.22", 0));
            visa->setResources(
                {{"TCPIP0::127.0.15.22::INSTR", "127.0.15.22:" + std::to_string(servers.back()->port())}});
            folders->seedConnection("port", "VISA");
            folders->seedConnection("visaName", "TCPIP0::127.0.15.22::INSTR");
        }

        {
            TestTerminal window;
            Ui_Terminal* ui = window.ui;
            ui->pushButton_connect->click();
            QCOMPARE(window.console()->toPlainText(), shown);
            // Line mode reads the fixed button's answer at once.
            if (kind == "VISA") QVERIFY(giveAnswersTime(*window.console()));
            // While connected, the connection frame and the connect button are locked and only
            // disconnect works.
            QVERIFY(!ui->frame->isEnabled());
            QVERIFY(!ui->pushButton_connect->isEnabled());
            QVERIFY(ui->pushButton_disconnect->isEnabled());
            QCOMPARE(iconImage(window.windowIcon()), iconImage(QIcon(":/vexodesk.ico")));
            // The line runs at the seeded 19200 baud.
            if (kind == "serial") QCOMPARE(lines.back()->speed(), 19200);

            // The fixed button sends its command without the "&" and the unit's answer shows.
            ui->pushButton_systError->click();
            QVERIFY(unit->log().waitForLine("syst:error?", eventWait));
            QVERIFY(waitForText(window.console(), "0,\"No Error\""));

            // Clearing empties the console completely, including the "Connected" line.
            ui->pushButton_clearScreen->click();
            QCOMPARE(window.console()->toPlainText(), QString());

            ui->pushButton_disconnect->click();
            QVERIFY(ui->frame->isEnabled());
            QVERIFY(ui->pushButton_connect->isEnabled());
            QVERIFY(!ui->pushButton_disconnect->isEnabled());
            QCOMPARE(iconImage(window.windowIcon()), iconImage(QIcon(":/vexodeskOff.ico")));
        }
        qunsetenv("OVELTO_COM_DIR");
    }

    // A failed connect emits exactly one isConnected(false), leaves a message in the console and
    // keeps the window in its disconnected state.
    void failedConnectionStaysDisconnected()
    {
        folders->seedTcpUnits("127.0.15.29", ""); // nothing listens there
        TestTerminal window;
        // Made before the click, so the one emission the connect makes is caught.
        QSignalSpy states(window.console(), &VexoConsole::isConnected);
        window.ui->pushButton_connect->click();
        QCOMPARE(states.count(), 1);
        QCOMPARE(states.at(0).at(0).toBool(), false);
        QVERIFY(window.console()->toPlainText().size() > 1);
        QVERIFY(window.ui->frame->isEnabled());
        QVERIFY(window.ui->pushButton_connect->isEnabled());
        QVERIFY(!window.ui->pushButton_disconnect->isEnabled());
        QCOMPARE(iconImage(window.windowIcon()), iconImage(QIcon(":/vexodeskOff.ico")));
    }

    // Dropping the server ends the connection from the far side, and the window must come back to
    // its disconnected state without any click.
    void droppedConnectionReturnsToNotConnected()
    {
        serveTcp("127.0.15.34");
        TestTerminal window;
        connectWindow(window);
        servers.clear(); // the unit goes away: the reading thread fails and the console stops
        QVERIFY(waitUntil(window.console(), &VexoConsole::isConnected,
                          [&] { return window.ui->pushButton_connect->isEnabled(); }));
        QVERIFY(window.ui->frame->isEnabled());
        QVERIFY(!window.ui->pushButton_disconnect->isEnabled());
        QCOMPARE(iconImage(window.windowIcon()), iconImage(QIcon(":/vexodeskOff.ico")));
    }

    // A resize refits the button column. Setting the minimum width to 1 first shows that the
    // resize itself set it again.
    void resizingRefitsTheColumn()
    {
        TestTerminal window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.ui->buttonsScrollArea->setMinimumWidth(1);
        window.resize(window.width() + 40, window.height() + 30);
        QVERIFY(window.ui->buttonsScrollArea->minimumWidth() > 1);
        // The column is at least the widest button's size hint plus 13;
        // removeEntryRemovesTheButton traces the exact figure.
        QVERIFY(window.ui->buttonsScrollArea->minimumWidth() >=
                window.ui->pushButton_systError->sizeHint().width() + 13);
    }

    // Two editors are open at once, and each save reports its path to the window. The last
    // reported path is saved, and the next editor starts in that file's folder.
    void editorsReportTheirPaths()
    {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(documents));
        const QString files = folders->home() + "/commands";
        QVERIFY(QDir().mkpath(files));
        TestTerminal window;
        window.ui->pushButton_openTextEditor->click();
        window.ui->pushButton_openTextEditor->click();
        const QList<Dialog_textEditor*> editors = editorsOf(window);
        QCOMPARE(editors.size(), 2);
        QVERIFY(editors.at(0) != editors.at(1));

        // The later editor saves first, so the check after the second save shows that the last
        // save wins, not the first editor.
        editors.at(1)->findChild<QPlainTextEdit*>()->setPlainText("*idn?\n");
        editors.at(1)->saveAs(files + "/second.txt");
        QSettings settings(folders->programSettings(), QSettings::IniFormat);
        QCOMPARE(settings.value("Vexodesk/FilePath").toString(), files + "/second.txt");

        editors.at(0)->findChild<QPlainTextEdit*>()->setPlainText("*rst\n");
        editors.at(0)->saveAs(files + "/first.txt");
        // The QSettings object read the file before the window wrote again; sync rereads it, so
        // the new path is seen.
        settings.sync();
        QCOMPARE(settings.value("Vexodesk/FilePath").toString(), files + "/first.txt");

        // The next editor starts at the last reported file.
        window.ui->pushButton_openTextEditor->click();
        Dialog_textEditor* third = editorsOf(window).last();
        QVERIFY(!editors.contains(third));
        ModalScript script;
        script.fileDialog(QString());
        third->openTxt();
        MODAL_SCRIPT_DONE(script);
        // The third editor's open dialog starts in the folder of first.txt, the last path
        // reported.
        QCOMPARE(script.texts(), QStringList({files}));
    }

    // Sends through an editor and checks which lines reach the unit and the gap between them.
    void sendGoesLineByLineWithTheDelay()
    {
        Arrivals arrivals;
        noteArrivals(arrivals);
        serveTcp("127.0.15.30");
        TestTerminal window;
        window.ui->spinBox_lineDelay->setValue(300);
        connectWindow(window);
        Echoes echoes(window.console());
        // Sends an empty line, runs of spaces and a CR before LF. The unit gets "*rst", "volt 1"
        // and "curr 2": the empty line is dropped, spaces are squeezed and the CR is removed.
        sendFromEditor(window, "*rst\n\n   volt   1 \r\ncurr 2\n");
        QVERIFY(unit->log().waitForLine("curr 2", eventWait));
        const auto taken = arrivals.taken();
        QStringList order;
        for (const auto& [line, time] : taken)
            order << QString::fromStdString(line);
        QCOMPARE(order, QStringList({"*rst", "volt 1", "curr 2"}));
        // Each line reaches the unit at least 300 ms, less the timer rounding, after the line
        // before it showed in the console.
        for (std::size_t i = 1; i < taken.size(); ++i)
            QVERIFY(taken.at(i).second - echoes.of(taken.at(i - 1).first) >= 300ms - timerRounding);
    }

    // A stored user button sends its command without the "&", and the unit's answer shows in the
    // console.
    void userButtonsSendTheirCommands()
    {
        folders->seedProgramSettings("ButtonsCount", 1);
        folders->seedProgramSettings("Button_0", "syst:&cpu ?\n");
        serveTcp("127.0.15.31");
        TestTerminal window;
        connectWindow(window);
        window.userButtons.first()->click();
        QVERIFY(unit->log().waitForLine("syst:cpu ?", eventWait));
        // "712" is the first value the unit was made with in init.
        QVERIFY(waitForText(window.console(), "712"));
    }

    // Adds a button through the column's context menu and checks the menu's entries and their
    // states, the new button and what it sends; a cancelled dialog must leave nothing behind.
    void columnMenuAddsButtons()
    {
        TestTerminal window;
        window.show();
        QList<QList<bool>> enabled;
        // Records the enabled state of every action in each menu that shows, in the order the
        // menus appear.
        OnShow menus("QMenu", [&](QWidget* menu) {
            QList<bool> states;
            for (QAction* action : menu->actions())
                states << action->isEnabled();
            enabled << states;
        });
        {
            ModalScript script;
            // Picks "Add button" and then fills the dialog that follows, with surrounding spaces
            // and send set to "yes".
            script.menu("Add button").dialog("QDialog", typeCommand("  meas:&volt?  ", true));
            emit window.ui->widget_customButtons->customContextMenuRequested(QPoint(2, 2));
            MODAL_SCRIPT_DONE(script);
            // Only the two visible entries are listed; the hidden third action still counts in
            // `enabled`.
            QCOMPARE(script.texts().first(), QString("Add button\nClear all buttons"));
        }
        // With no user buttons, "Clear all buttons" is disabled.
        QCOMPARE(enabled.first(), QList<bool>({true, false, false}));
        QCOMPARE(window.functions(), QStringList({"meas:&volt?\n"}));
        EditablePushButton* added = window.userButtons.first();
        QCOMPARE(added->text(), QString("meas:&volt?"));
        QCOMPARE(window.ui->layout_buttons->indexOf(added), 1);
        QCoreApplication::processEvents(); // the layout shows its new widget from the event loop
        QVERIFY(added->isVisible());
        QSignalSpy sent(added, qOverload<const QString&>(&EditablePushButton::clicked));
        added->click();
        // The click sends the command with the "&" removed and the line end kept.
        QCOMPARE(sent.at(0).at(0).toString(), QString("meas:volt?\n"));

        {
            // Cancel in the edit dialog leaves no button behind.
            ModalScript script;
            script.menu("Add button").dialog("QDialog", typeCommand("x", true, false));
            emit window.ui->widget_customButtons->customContextMenuRequested(QPoint(2, 2));
            MODAL_SCRIPT_DONE(script);
        }
        // The hidden "Manage buttons ..." counts as disabled in Qt whatever its own state.
        QCOMPARE(enabled.last(), QList<bool>({true, true, false}));
        QCOMPARE(window.userButtons.size(), 1);
        // The fixed button and the one added button, so the cancelled dialog left no stray button.
        QCOMPARE(window.findChildren<EditablePushButton*>().size(), 2);
    }

    // "Clear all buttons" asks first: Abort keeps both seeded buttons, Ok removes them and leaves
    // the fixed button alone.
    void columnMenuClearsAll()
    {
        folders->seedProgramSettings("ButtonsCount", 2);
        folders->seedProgramSettings("Button_0", "a\n");
        folders->seedProgramSettings("Button_1", "b\n");
        TestTerminal window;
        {
            ModalScript script;
            script.menu("Clear all buttons").messageBox(QMessageBox::Abort);
            emit window.ui->widget_customButtons->customContextMenuRequested(QPoint(2, 2));
            MODAL_SCRIPT_DONE(script);
            // The question box is the last modal window of the script, after the menu.
            QCOMPARE(script.titles().last(), QString("Clear all"));
            QCOMPARE(script.texts().last(), QString("Remove all defined buttons ?"));
        }
        QCOMPARE(window.userButtons.size(), 2);
        {
            ModalScript script;
            script.menu("Clear all buttons").messageBox(QMessageBox::Ok);
            emit window.ui->widget_customButtons->customContextMenuRequested(QPoint(2, 2));
            MODAL_SCRIPT_DONE(script);
        }
        QVERIFY(window.userButtons.isEmpty());
        QCOMPARE(window.findChildren<EditablePushButton*>(),
                 QList<EditablePushButton*>({window.ui->pushButton_systError}));
        {
            ModalScript script;
            // Opens the menu once more on the now empty column without choosing an entry.
            script.menu(QString());
            emit window.ui->widget_customButtons->customContextMenuRequested(QPoint(2, 2));
            MODAL_SCRIPT_DONE(script);
        }
    }

    // Removes a user button through its own menu: the button is hidden at once and deleted later,
    // and the column is refitted to the buttons that remain.
    void removeEntryRemovesTheButton()
    {
        folders->seedProgramSettings("ButtonsCount", 2);
        folders->seedProgramSettings("Button_0", "a rather long command for a wide button\n");
        folders->seedProgramSettings("Button_1", "b\n");
        TestTerminal window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        EditablePushButton* wide = window.userButtons.first();
        const int fixedHint = window.ui->pushButton_systError->sizeHint().width();
        // The long command makes its button wider than the fixed one, so the column's width
        // follows this button.
        QVERIFY(wide->sizeHint().width() > fixedHint);
        window.resizeScrollArea();
        QScrollBar* bar = window.ui->buttonsScrollArea->verticalScrollBar();
        const int barWidth = bar->isVisible() ? bar->width() : 0;
        // The minimum width is the widest hint plus 13, plus the scroll bar's width when the bar
        // shows; a 300 px hint with no bar gives 313.
        QCOMPARE(window.ui->buttonsScrollArea->minimumWidth(), wide->sizeHint().width() + 13 + barWidth);

        QPointer<EditablePushButton> removed = wide;
        ModalScript script;
        // "remove" is an entry of the button's own menu, not of the column's menu.
        script.menu("remove");
        emit wide->customContextMenuRequested(QPoint(1, 1));
        MODAL_SCRIPT_DONE(script);
        // The QPointer still holds the button: it is only hidden until the deferred delete runs.
        QVERIFY(removed);
        QVERIFY(removed->isHidden());
        QCOMPARE(window.functions(), QStringList({"b\n"}));
        // The refit now uses the wider of the fixed button and the remaining "b\n" button.
        QCOMPARE(window.ui->buttonsScrollArea->minimumWidth(),
                 qMax(fixedHint, window.userButtons.first()->sizeHint().width()) + 13 +
                     (bar->isVisible() ? bar->width() : 0));
        // The button goes by a deferred delete, which a plain nested event loop does not carry out.
        QTRY_VERIFY_WITH_TIMEOUT(removed.isNull(), eventWaitMs);
    }

    // A 100,000-character command must not push the window or its connect button off the screen.
    // Its label is shortened while the command and its shortcut stay whole, and the command is
    // saved unchanged.
    void longCommandKeepsTheWindowOnScreen()
    {
        // A command of 100,000 characters with its keyboard letter near its end.
        const QString command = QString(99990, QLatin1Char('x')) + "volt &k 1\n";
        folders->seedProgramSettings("ButtonsCount", 2);
        folders->seedProgramSettings("Button_0", command);
        folders->seedProgramSettings("Button_1", "*idn?\n");
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        {
            TestTerminal window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY2(screen.contains(window.frameGeometry()), qPrintable(describe(window.frameGeometry())));
            const QRect connect(window.ui->pushButton_connect->mapToGlobal(QPoint(0, 0)),
                                window.ui->pushButton_connect->size());
            QVERIFY2(screen.contains(connect), qPrintable(describe(connect)));

            // The label is cut to the column, the command stays whole.
            EditablePushButton* longOne = window.userButtons.at(0);
            QCOMPARE(longOne->function(), command);
            // The shown label is under 200 characters and ends with the ellipsis character U+2026.
            QVERIFY2(longOne->text().size() < 200 && longOne->text().endsWith(QChar(0x2026)),
                     qPrintable(longOne->text().right(20)));
            // The column stays below half the screen's width even with this button in it.
            QVERIFY(window.ui->buttonsScrollArea->width() < screen.width() / 2);
            QVERIFY(longOne->width() >= longOne->sizeHint().width());
            // The "&" near the end still gives Alt+K, although the shortened label no longer shows
            // that letter.
            QCOMPARE(longOne->shortcut(), QKeySequence(Qt::ALT | Qt::Key_K));
            QCOMPARE(window.userButtons.at(1)->text(), QString("*idn?"));
            QSignalSpy sent(longOne, qOverload<const QString&>(&EditablePushButton::clicked));
            longOne->click();
            // The click sends the full command with only the "&" removed.
            QCOMPARE(sent.at(0).at(0).toString(), QString(command).remove('&'));
        }
        QSettings settings(folders->programSettings(), QSettings::IniFormat);
        // The setting written on close holds the whole command, not the shortened label.
        QCOMPARE(settings.value("Vexodesk/Button_0").toString(), command);
        // A second start from the saved settings must also fit on the screen.
        TestTerminal again;
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QVERIFY2(screen.contains(again.frameGeometry()), qPrintable(describe(again.frameGeometry())));
    }

    // Saved geometries that would put the window partly or wholly off the screen: far too wide,
    // left of the screen, and below it.
    void savedGeometryComesBackOnScreen_data()
    {
        QTest::addColumn<QRect>("saved");
        // A width of 32767 can fit no screen, so only the containment check applies to this row.
        QTest::newRow("wider than the screen") << QRect(5000, 6000, 32767, 475);
        QTest::newRow("beside the screen") << QRect(-3000, 100, 600, 480);
        QTest::newRow("below the screen") << QRect(100, 5000, 600, 480);
    }

    // Whatever geometry was saved, the restored window must lie inside the screen's free area.
    void savedGeometryComesBackOnScreen()
    {
        QFETCH(QRect, saved);
        QWidget earlier;
        earlier.setGeometry(saved);
        // saveGeometry of a plain widget gives the same kind of data the window restores at start.
        folders->seedProgramSettings("Geometry", earlier.saveGeometry());
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        TestTerminal window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(screen.contains(window.frameGeometry()), qPrintable(describe(window.frameGeometry())));
        // What fits keeps its size.
        if (saved.width() < screen.width()) QCOMPARE(window.size(), saved.size());
    }

    // Called by name with no sending button, removeButton only refits the column; the fixed button
    // is still in place afterwards.
    void removeFromAnythingElseOnlyRefits()
    {
        TestTerminal window;
        window.ui->buttonsScrollArea->setMinimumWidth(1);
        // invokeMethod calls the slot directly, so no signal's sender is set during the call.
        QMetaObject::invokeMethod(&window, "removeButton");
        QVERIFY(window.ui->buttonsScrollArea->minimumWidth() > 1);
        QVERIFY(window.ui->pushButton_systError->parent());
    }

    // setButtons replaces the column: buttons left out are deleted, new ones are adopted and
    // placed in list order, and kept ones stay connected only once.
    void setButtonsReplacesTheColumn()
    {
        folders->seedProgramSettings("ButtonsCount", 2);
        folders->seedProgramSettings("Button_0", "a\n");
        folders->seedProgramSettings("Button_1", "b\n");
        serveTcp("127.0.15.32");
        TestTerminal window;
        QPointer<EditablePushButton> kept = window.userButtons.at(1);
        QPointer<EditablePushButton> dropped = window.userButtons.at(0);
        // Created without a parent; setButtons gives it the column's widget as parent.
        auto* fresh = new EditablePushButton;
        fresh->setFunction("c");
        window.setButtons({fresh, kept});
        // The QPointer went null, so the left-out button was deleted at once, not just hidden.
        QVERIFY(!dropped);
        QVERIFY(kept);
        QCOMPARE(window.functions(), QStringList({"c", "b\n"}));
        QCOMPARE(fresh->parentWidget(), window.ui->widget_customButtons);
        QCOMPARE(window.ui->layout_buttons->indexOf(fresh), 1);
        QCOMPARE(window.ui->layout_buttons->indexOf(kept), 2);
        // Kept buttons are not wired twice: one click, one command.
        connectWindow(window);
        kept->setFunction("syst:cpu ?\n");
        kept->click();
        QVERIFY(waitForText(window.console(), "712"));
        // One click sends one command: a kept button connected twice would show it twice.
        QCOMPARE(window.console()->toPlainText().count("syst:cpu ?"), 1);
    }

    // The fixed button's menu request opens no window at all.
    void fixedButtonHasNoMenu()
    {
        TestTerminal window;
        ModalScript none;
        emit window.ui->pushButton_systError->customContextMenuRequested(QPoint(1, 1));
        // Lets any popup that was queued get shown, so the check below would see it.
        QCoreApplication::processEvents();
        MODAL_SCRIPT_DONE(none);
        QVERIFY(none.windows().isEmpty());
    }

    // Help asks to open the user manual beside the program as a file URL.
    void helpOpensTheManual()
    {
        TestTerminal window;
        UrlCatcher catcher;
        // Routes every "file" URL to the catcher instead of the desktop. The handler is removed
        // right after the trigger, so later tests open URLs normally.
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        window.ui->menuBar->actions().first()->menu()->actions().at(0)->trigger();
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.urls.size(), 1);
        const QUrl url = catcher.urls.first();
        QCOMPARE(url.toLocalFile(), QCoreApplication::applicationDirPath() + "/Vexodesk_UserManual.pdf");
        // The URL carries the scheme and three slashes, never a doubled slash before the path.
        QVERIFY(url.toString().startsWith("file:///"));
        QVERIFY(!url.toString().startsWith("file:////"));
    }

    // The about box has the program's title and HTML text of a fixed shape that includes a
    // version.
    void aboutBox()
    {
        TestTerminal window;
        ModalScript script;
        script.messageBox(QMessageBox::Ok);
        window.ui->menuBar->actions().first()->menu()->actions().at(1)->trigger();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles(), QStringList({"Vexo Terminal"}));
        const QString text = script.texts().first();
        QVERIFY2(text.startsWith("<h2><p><i>Ovelto - ") && text.contains("</i></p><p>version ") &&
                     text.endsWith("</p></h2>"),
                 qPrintable(text));
    }

    // Closing asks about the one modified editor. Cancel keeps the window and both editors; Ok
    // lets the window close.
    void closingAsksForModifiedEditors()
    {
        TestTerminal window;
        window.show();
        window.ui->pushButton_openTextEditor->click();
        window.ui->pushButton_openTextEditor->click();
        // Only the newest editor is changed, so exactly one question comes.
        editorsOf(window).last()->findChild<QPlainTextEdit*>()->insertPlainText("unsaved");
        {
            ModalScript script;
            script.messageBox(QMessageBox::Cancel);
            // close() returns false when the close is refused.
            QVERIFY(!window.close());
            MODAL_SCRIPT_DONE(script);
            QCOMPARE(script.titles(), QStringList({"Close"}));
            QCOMPARE(script.texts(),
                     QStringList({"Modifications has not been saved,\nClose editor anyway ?"}));
        }
        QVERIFY(window.isVisible());
        QCOMPARE(editorsOf(window).size(), 2);
        ModalScript script;
        script.messageBox(QMessageBox::Ok);
        QVERIFY(window.close());
        MODAL_SCRIPT_DONE(script);
    }

    // Closing a connected window ends the connection, so the server sees its peer go, and the
    // settings are still written.
    void closingWhileConnected()
    {
        const auto& server = serveTcp("127.0.15.33");
        // Made on the heap so it can be deleted at a known point, before the server is asked about
        // its peer.
        auto* window = new TestTerminal;
        window->show();
        connectWindow(*window);
        QSignalSpy states(window->console(), &VexoConsole::isConnected);
        QVERIFY(window->close());
        delete window;
        // The server sees one peer close, within the usual wait.
        QVERIFY(server.waitPeerClosed(1, eventWait));
        QSettings settings(folders->programSettings(), QSettings::IniFormat);
        // The delay was never changed, so the default 50 is what gets saved.
        QCOMPARE(settings.value("Vexodesk/LineDelay").toInt(), 50);
    }

    // Runs the application's own event loop until the program quits.
    void closingAsksOnceWhenTheProgramQuits()
    {
        // Closing the last window quits the program, which closes every window left: an editor whose
        // changes the user already agreed to lose must not ask again.
        TestTerminal window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.ui->pushButton_openTextEditor->click();
        window.ui->pushButton_openTextEditor->click();
        editorsOf(window).last()->findChild<QPlainTextEdit*>()->insertPlainText("unsaved");
        ModalScript script;
        script.messageBox(QMessageBox::Ok);
        bool closed = false;
        // Queued so the close runs inside the event loop started below, where quitting after the
        // last window closes can take effect.
        QTimer::singleShot(0, &window, [&] { closed = window.close(); });
        // Exits with code 1 after 30 s, which makes the comparison below fail instead of the test
        // hanging.
        QTimer neverQuits; // a guard against a program that does not quit
        neverQuits.setSingleShot(true);
        connect(&neverQuits, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        neverQuits.start(30000);
        // exec returns 0 when the program quits of its own accord.
        QCOMPARE(QCoreApplication::exec(), 0);
        MODAL_SCRIPT_DONE(script);
        QVERIFY(closed);
        // Only one "Close" question: the editor is not asked about again while the program quits.
        QCOMPARE(script.titles(), QStringList({"Close"}));
    }

private:
    // Starts a simulated TCP server for the test's unit at `address` and seeds the connection
    // settings to point there. The returned reference is valid until `servers` is cleared.
    const vexosim::TcpServer& serveTcp(const char* address)
    {
        servers.push_back(std::make_unique<vexosim::TcpServer>(unit, address));
        folders->seedTcpUnits(address, "");
        return *servers.back();
    }

    // A working connect enables the disconnect button; on failure, the console text, which holds
    // the message, goes into the report.
    void connectWindow(TestTerminal& window)
    {
        window.ui->pushButton_connect->click();
        QVERIFY2(window.ui->pushButton_disconnect->isEnabled(), qPrintable(window.console()->toPlainText()));
    }

    // Opens a new editor, fills it with `text` and presses its send button, found by object name;
    // the window's own delay sets the pace of the lines.
    void sendFromEditor(TestTerminal& window, const QString& text)
    {
        window.ui->pushButton_openTextEditor->click();
        Dialog_textEditor* editor = editorsOf(window).last();
        editor->findChild<QPlainTextEdit*>()->setPlainText(text);
        editor->findChild<QPushButton*>("pushButton_send")->click();
    }

    // Records every line the unit gets that starts with reset, voltage or current. The patterns
    // follow the usual SCPI form, so "volt 1" matches "VOLTage". The handlers hold a reference to
    // `arrivals`, which the calling test keeps alive until cleanup drops the unit.
    void noteArrivals(Arrivals& arrivals)
    {
        for (const char* pattern : {"*RST", "VOLTage", "CURRent"})
            unit->onCommand(pattern, [&arrivals](vexosim::Unit&, const vexosim::Request& request) {
                // request.line is the line as the unit received it, after the console has trimmed
                // it.
                arrivals.note(request.line);
            });
    }

    // The test's own settings folders, new for each test.
    std::unique_ptr<VexodeskFolders> folders;
    // The simulated unit that every server, serial line and VISA resource serves in a test.
    std::shared_ptr<vexosim::Unit> unit;
    // Set only in the VISA row of connectAndDisconnect.
    std::unique_ptr<ovelto::test::VisaStandIn> visa;
    // TCP servers started by serveTcp or the VISA row; clearing them drops their connections.
    std::vector<std::unique_ptr<vexosim::TcpServer>> servers;
    // Serial lines made for the serial row of connectAndDisconnect.
    std::vector<std::unique_ptr<vexosim::SerialLine>> lines;
};

OVELTO_QT_TEST_MAIN(TestVexodeskTerminal, ovelto::Program::Vexodesk, "Vexodesk")

#include "test_terminal.moc"
