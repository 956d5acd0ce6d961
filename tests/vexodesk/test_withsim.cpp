// Run by scripts/with-sim beside vexodesk-sim, in the folder and with the settings the script
// prepares: the window connects to the simulated chassis, a typed command and the fixed button get
// their answers, and the editor starts in the demo folder.
#include "terminal.h"

#include "dialog_texteditor.h"
#include "modalscript.h"
#include "program.h"
#include "ui_terminal.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

class TestVexodeskWithSim : public QObject {
    Q_OBJECT

private slots:
    void talksToTheSimulatedChassis()
    {
        Window window;
        window.show();
        Ui_Terminal* ui = window.ui;
        ui->pushButton_connect->click();
        const QString host = qEnvironmentVariable("OVELTO_SIM_HOSTS", "127.0.102.1").split(' ').first();
        QCOMPARE(ui->textEdit->toPlainText(), "Connected : TCP / " + host + "\n");

        // Typed key by key: the unit keeps the line until Return.
        QTest::keyClicks(ui->textEdit, "syst:vers ?");
        QTest::keyClick(ui->textEdit, Qt::Key_Return);
        QVERIFY2(waitForText(ui->textEdit, "2.10"), qPrintable(ui->textEdit->toPlainText()));

        ui->pushButton_systError->click();
        QVERIFY2(waitForText(ui->textEdit, "0,\"No Error\""), qPrintable(ui->textEdit->toPlainText()));

        ui->pushButton_openTextEditor->click();
        auto* editor = window.findChild<Dialog_textEditor*>();
        QVERIFY(editor);
        ModalScript script;
        script.fileDialog(QString());
        editor->openTxt();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.texts(), QStringList({QDir::currentPath() + "/commands"}));

        ui->pushButton_disconnect->click();
        QVERIFY(ui->pushButton_connect->isEnabled());
    }

private:
    class Window : public Terminal {
    public:
        using Terminal::ui;
    };

    static bool waitForText(QTextEdit* console, const QString& text)
    {
        if (console->toPlainText().contains(text)) return true;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(console, &QTextEdit::textChanged, &loop, [&] {
            if (console->toPlainText().contains(text)) loop.quit();
        });
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(30000); // ends as soon as the text shows; long for a loaded machine
        loop.exec();
        return console->toPlainText().contains(text);
    }
};

int main(int argc, char** argv)
{
    ovelto::setProgram(ovelto::Program::Vexodesk);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexodesk"));
    TestVexodeskWithSim test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_withsim.moc"
