// Connect against simulated chassis: the rows, the failure boxes, the compatibility marks and the
// address kept with each row.
#include "vexoloadtest.h"

#include "connectwidget.h"
#include "modalscript.h"
#include "testenvironment.h"

#include <QMessageBox>
#include <QTest>

using namespace std::chrono_literals;

class TestVexoloadUnits : public QObject {
    Q_OBJECT

private slots:
    // Each test gets a fresh VexoloadFolders, so unit lists seeded and files written by one test
    // never reach the next. The folders object is dropped in cleanup, after every test.
    void init() { folders = std::make_unique<VexoloadFolders>(); }
    void cleanup() { folders.reset(); }

    // Six addresses are seeded. Five have a chassis: one answers nothing, one refuses the CPU
    // query, one gives an empty CPU answer, and two answer properly. Nobody listens on the fourth.
    // Only the two proper units become rows.
    void connectListsAnsweringUnitsAndReportsTheOthers()
    {
        // The raw answers are a CPU string with text around the model and a quoted version with
        // two spaces. The checks below expect the row to show "KX7120" and "3.12 beta".
        SimChassis good("127.0.8.1", "CPU KX7120 rev C", "\"3.12  beta\"");
        SimChassis silent("127.0.8.2");
        // The lambda is called at once, so the Faults value is built in place with only
        // answerNothing set.
        silent.unit->setFaults([] {
            vexosim::Faults faults;
            faults.answerNothing = true;
            return faults;
        }());
        SimChassis refusing("127.0.8.3");
        // The handler queues SCPI error -100 and returns no answer. The window then reads the
        // error back and shows it in the "SCPI error :" box, with the command written as "syst:cpu
        // ?".
        refusing.unit->on("SYSTem:CPU", [](vexosim::Unit& unit, const vexosim::Request&) -> vexosim::Answer {
            unit.pushError(-100, "Command error");
            return std::nullopt;
        });
        // 127.0.8.4: nobody listens.
        SimChassis emptyCpu("127.0.8.5");
        // An empty CPU answer gives no row.
        emptyCpu.unit->setAnswer("SYSTem:CPU", "");
        SimChassis second("127.0.8.6", "KX7180", "4.02");

        folders->seedTcpUnits("127.0.8.1", "1;2;3;4;5;6");
        TestWindow window;
        ModalScript script;
        // Three boxes are scripted for the four addresses that give no row. Only the first box's
        // text is checked, and only for being non-empty. The second is the refused query, and the
        // third is the address where nobody listens.
        script.messageBox().messageBox().messageBox();
        window.ui->pushButton_connect->click();
        MODAL_SCRIPT_DONE(script);

        QCOMPARE(script.titles(), QStringList({"Connection :", "SCPI error :", "Connection :"}));
        QVERIFY(!script.windows().at(0).text.isEmpty());
        QCOMPARE(script.windows().at(1).text,
                 QString("on command \"syst:cpu ?\"\nVexo answered \"\"Command error\"\""));
        QVERIFY2(script.windows().at(2).text.startsWith("Cannot connect Vexo on address 127.0.8.4:\n"),
                 qPrintable(script.windows().at(2).text));

        // Rows keep the order of the seeded numbers, and the failed ones leave no gap.
        QCOMPARE(window.table()->rowCount(), 2);
        QCOMPARE(window.cell(0, 0), QString("1"));
        QCOMPARE(window.cell(0, 1), QString("KX7120"));
        QCOMPARE(window.cell(0, 2), QString("3.12 beta"));
        // No program file has been chosen yet, so the status is plain "Waiting" and START stays
        // disabled.
        QCOMPARE(window.cell(0, 3), QString("Waiting"));
        QCOMPARE(window.cell(1, 0), QString("6"));
        QCOMPARE(window.cell(1, 1), QString("KX7180"));
        // The port name and address are kept with the row itself, not read back from the visible
        // cells.
        QCOMPARE(window.rowPortName(0), QString("TCP"));
        QCOMPARE(window.rowAddress(0), QString("127.0.8.1"));
        QCOMPARE(window.rowAddress(1), QString("127.0.8.6"));
        QVERIFY(window.unitsListed);
        QVERIFY(!window.ui->pushButton_start->isEnabled());

        // Each unit was connected (error queue drained, verbose off), asked and let go.
        QVERIFY(good.unit->log().waitForLine("syst:vers ?", 2s));
        // The order is: the error queue is read first, verbose mode is turned off, then the CPU
        // and the version are asked.
        const std::vector<std::string> expected{"syst:error?", "syst:verb 0", "syst:cpu ?", "syst:vers ?"};
        QCOMPARE(good.linesSince(0), expected);
        // One closed peer on each answering server shows its connection was released after the
        // questions.
        QVERIFY(good.server->waitPeerClosed(1, 2s));
        QVERIFY(second.server->waitPeerClosed(1, 2s));
        QVERIFY(emptyCpu.server->waitPeerClosed(1, 2s));

        // A program file marks the rows at once and enables START.
        const QString path = folders->home() + "/fw/card.HEX";
        QDir().mkpath(folders->home() + "/fw");
        QVERIFY(TestFolders::writeAll(path, ":00000001FF\n"));
        ModalScript files;
        files.fileDialog(path);
        window.ui->pushButton_h86->click();
        MODAL_SCRIPT_DONE(files);
        // The KX7120 row does not match this file and the KX7180 row does. A single waiting row is
        // enough to enable START.
        QCOMPARE(window.cell(0, 3), QString("Incompatible Software"));
        QCOMPARE(window.cell(1, 3), QString("Waiting ..."));
        QVERIFY(window.ui->pushButton_start->isEnabled());
    }

    // The file is chosen before any unit is listed, so START stays disabled until Connect fills
    // the table.
    void connectWithProgramFileChosenMarksRows()
    {
        SimChassis a("127.0.8.7", "KX7120", "3.12");
        folders->seedTcpUnits("127.0.8.7", "7");
        TestWindow window;
        const QString path = folders->home() + "/app.h86";
        QVERIFY(TestFolders::writeAll(path, ":00000001FF\n"));
        ModalScript files;
        files.fileDialog(path);
        window.ui->pushButton_h86->click();
        MODAL_SCRIPT_DONE(files);
        QVERIFY(!window.ui->pushButton_start->isEnabled());

        // An empty script expects no window at all: a successful connect shows no box.
        ModalScript none;
        window.ui->pushButton_connect->click();
        MODAL_SCRIPT_DONE(none);
        // The compatibility mark is applied during Connect itself, because a file was chosen
        // before.
        QCOMPARE(window.cell(0, 3), QString("Waiting ..."));
        QVERIFY(window.ui->pushButton_start->isEnabled());

        // A connect that finds nobody empties the table and turns START off again.
        a.stop();
        ModalScript box;
        box.messageBox();
        window.ui->pushButton_connect->click();
        MODAL_SCRIPT_DONE(box);
        QCOMPARE(window.table()->rowCount(), 0);
        QVERIFY(!window.unitsListed);
        QVERIFY(!window.ui->pushButton_start->isEnabled());
    }

    void presetConstructorConnectsAtOnce()
    {
        SimChassis chassis("127.0.8.9", "KX7180", "4.02");
        // Given a port name and an address, the constructor connects at once. The unit number "9"
        // is taken from the last part of the address.
        TestWindow window(nullptr, "TCP", "127.0.8.9", nullptr);
        QCOMPARE(window.table()->rowCount(), 1);
        QCOMPARE(window.cell(0, 0), QString("9"));
        QCOMPARE(window.rowAddress(0), QString("127.0.8.9"));
    }

    // What a unit answers reaches a message box as plain text, never as markup.
    void unitTextsShownAsPlainText()
    {
        // The refused query's error text holds HTML tags. If the box rendered it as rich text, the
        // tags would disappear or an image would be requested.
        SimChassis refusing("127.0.17.60");
        refusing.unit->on("SYSTem:CPU", [](vexosim::Unit& unit, const vexosim::Request&) -> vexosim::Answer {
            unit.pushError(-100, "<b>Command</b> error<img src=\"x\">");
            return std::nullopt;
        });
        folders->seedTcpUnits("127.0.17.60", "60");
        TestWindow window;
        QList<Qt::TextFormat> formats;
        // OnShow collects the text format of each message box as it appears. The comparison below
        // therefore also proves that exactly one box was shown.
        OnShow boxes("QMessageBox",
                     [&](QWidget* box) { formats << static_cast<QMessageBox*>(box)->textFormat(); });
        ModalScript script;
        script.messageBox();
        window.ui->pushButton_connect->click();
        MODAL_SCRIPT_DONE(script);
        // The tags must reach the box text unchanged.
        QVERIFY(script.texts().at(0).contains("<b>Command</b> error<img"));
        QCOMPARE(formats, QList<Qt::TextFormat>{Qt::PlainText});
    }

private:
    std::unique_ptr<TestFolders> folders;
};

OVELTO_QT_TEST_MAIN(TestVexoloadUnits, ovelto::Program::Vexoload, "Vexoload")
#include "test_units.moc"
