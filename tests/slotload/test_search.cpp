// Module search against simulated chassis: the rows, the commands each chassis receives, the boxes,
// the log lines, the row refresh and the software version reader.
#include "slotloadtest.h"

#include "connectwidget.h"
#include "modalscript.h"
#include "qovinterface.h"
#include "testenvironment.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>

using namespace std::chrono_literals;
using vexosim::SimModule;

namespace {

using Setup = std::function<void(SimModuleChassis&)>;

// The usual KX832 with an FPGA core in slot 2 beside a KX512 in slot 5.
void coredModule(SimModuleChassis& chassis)
{
    chassis.insert(2, 832, true);
    chassis.insert(5, 512, false, "1");
}

} // namespace

// Registering the std::function alias lets QTest::addColumn<Setup> and QFETCH carry a per-row
// chassis setup through the data tables.
Q_DECLARE_METATYPE(Setup)

class TestSlotloadSearch : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init before every test function and every data row, so each case starts with
    // its own fresh SlotloadFolders and never sees the log, units or settings of an earlier row.
    void init() { folders = std::make_unique<SlotloadFolders>(); }
    void cleanup() { folders.reset(); }

    // Each row drives one search against one simulated chassis and lists its expected table row,
    // every command the chassis receives in order, each box shown, the log lines and the status
    // text. In "found", slot 2 is selected with i2 and asked z?, bb 2a,2 ?, z:vl ?, *idn ? and,
    // because it has a core, z:vc ?. The KX512 in slot 5 is never selected.
    void searchOutcomes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("cpu");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("row"); // empty: no row
        QTest::addColumn<QStringList>("commands");
        // Boxes are flattened as title, text, title, text, so the test schedules one scripted box
        // for every two entries.
        QTest::addColumn<QStringList>("boxes"); // title and text of each box
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<QString>("status");

        // An empty status means the search must leave the status pane untouched.
        const QString none;
        QTest::newRow("found")
            << "127.0.12.1"
            << "712" << Setup(coredModule) << "832"
            << QStringList({"1", "2", "Z8", "Application", "502", "3.2", "12", "Waiting ..."})
            << QStringList({"i:l?", "i2", "z?", "bb 2a,2 ?", "z:vl ?", "*idn ?", "z:vc ?"}) << QStringList()
            << QStringList({"{Slotload} Connect device : TCP / 127.0.12.1", "{Slotload} Looking for KX832",
                            "{Slotload} found 2,832", "{Slotload} \"z:vl ?\" returns 3.2",
                            "{Slotload} \"z:vc ?\" returns 12"})
            << none;
        // Only the module list is asked for, since no listed entry matches code 300. The search
        // then ends with the single "Searching Modules" box.
        QTest::newRow("not found") << "127.0.12.2"
                                   << "712" << Setup(coredModule) << "300" << QStringList()
                                   << QStringList({"i:l?"})
                                   << QStringList({"Searching Modules", "Can not find any KX300 module !"})
                                   << QStringList({"{Slotload} No KX300 found ..."}) << none;
        // A code that is not a plain number is rejected before any connection, so no command is
        // sent. A type-error box is followed by the not-found box, whose text prefixes KX to the
        // raw entry and gives "KXKX83".
        QTest::newRow("wrong code")
            << "127.0.12.3"
            << "712" << Setup(coredModule) << "KX83" << QStringList() << QStringList()
            << QStringList({"Module type error", "Wrong identification code !", "Searching Modules",
                            "Can not find any KXKX83 module !"})
            << QStringList({"{Slotload} Module type error : Wrong identification code (KX83)"}) << none;
        // Zero is refused the same way as a non-numeric code, but the table expects no log line
        // for it.
        QTest::newRow("code 0") << "127.0.12.4"
                                << "712" << Setup(coredModule) << "0" << QStringList() << QStringList()
                                << QStringList({"Module type error", "Wrong identification code !",
                                                "Searching Modules", "Can not find any KX0 module !"})
                                << QStringList() << none;
        // The fourth insert argument is the module's z? answer; the rows of these tables show 5 as
        // STM32F103RE, 6 as STM32F405RG and 0 as COP. An unknown answer stops the chassis after
        // z?. The second KX832 in slot 4 is never selected, no box appears, and the reason goes to
        // the status pane.
        QTest::newRow("z? answers 7")
            << "127.0.12.5"
            << "712" << Setup([](SimModuleChassis& c) {
                   c.insert(2, 832, false, "7");
                   c.insert(4, 832);
               })
            << "832" << QStringList() << QStringList({"i:l?", "i2", "z?"}) << QStringList()
            << QStringList({"{Slotload} Unknown Z type : \"z?\" return 7",
                            "{Slotload} KX832 can't be updated with Slotload : Unknown Z "
                            "type : \"z?\" return 7"})
            << "KX832 can't be updated with Slotload !\n";
        // A KX832 sitting in its loader is listed and found under code 300 (log "found 3,300").
        // Its dialogue drops z:vl ? and z:vc ?, so both cells show "." and the type cell reads
        // "Loader".
        QTest::newRow("loader mode 300")
            << "127.0.12.6"
            << "712" << Setup([](SimModuleChassis& c) {
                   c.insert(3, 832, true)->update([](SimModule::State& s) { s.inLoader = true; });
               })
            << "300" << QStringList({"6", "3", "Z8", "Loader", "502", ".", ".", "Waiting ..."})
            << QStringList({"i:l?", "i3", "z?", "bb 2a,2 ?", "*idn ?"}) << QStringList()
            << QStringList({"{Slotload} found 3,300"}) << none;
        // A 719 CPU changes the whole dialogue: syst:cpu? replaces the module list and z:bb?
        // replaces the per-slot queries. The row's two version cells come from the module's app
        // and loader versions, and the slot is 0.
        QTest::newRow("719 chassis") << "127.0.12.7"
                                     << "719" << Setup([](SimModuleChassis& c) {
                                            c.insert(0, 719)->update([](SimModule::State& s) {
                                                s.appVersion = "412";
                                                s.loaderVersion = "17";
                                            });
                                        })
                                     << "719"
                                     << QStringList({"7", "0", "STM32F103RE", "Application", "412", "17", ".",
                                                     "Waiting ..."})
                                     << QStringList({"syst:cpu?", "z:bb?"}) << QStringList()
                                     << QStringList({"{Slotload} Looking for KX719"}) << none;
        // On a 712 chassis the syst:cpu? answer does not match 719, so nothing more is sent and
        // the search reports that no module was found.
        QTest::newRow("719 asked of another card")
            << "127.0.12.8"
            << "712" << Setup(coredModule) << "719" << QStringList() << QStringList({"syst:cpu?"})
            << QStringList({"Searching Modules", "Can not find any KX719 module !"}) << QStringList() << none;
        // A z:bb? answer with a single field fills the application version and leaves the loader
        // cell as ".".
        QTest::newRow("short z:bb?")
            << "127.0.12.9"
            << "719" << Setup([](SimModuleChassis& c) {
                   c.insert(0, 719)->update([](SimModule::State& s) { s.bbAnswer = "412"; });
               })
            << "719" << QStringList({"9", "0", "STM32F103RE", "Application", "412", ".", ".", "Waiting ..."})
            << QStringList({"syst:cpu?", "z:bb?"}) << QStringList() << QStringList() << none;
        // Without a core, z:vc ? is never sent and the core cell stays ".".
        QTest::newRow("identity without core")
            << "127.0.12.10"
            << "712" << Setup([](SimModuleChassis& c) { c.insert(4, 832, false, "5"); }) << "832"
            << QStringList({"10", "4", "STM32F103RE", "Application", "502", "3.2", ".", "Waiting ..."})
            << QStringList({"i:l?", "i4", "z?", "bb 2a,2 ?", "z:vl ?", "*idn ?"}) << QStringList()
            << QStringList() << none;
        // With this *idn answer, a z? answer of 0 shows as COP. An application version that does
        // not read as a number is shown as 0.
        QTest::newRow("DUDOZ identity")
            << "127.0.12.11"
            << "712" << Setup([](SimModuleChassis& c) {
                   c.insert(4, 832, false, "0")->update([](SimModule::State& s) {
                       s.idn = "OVELTO,dudoz,1,2";
                       s.appVersion = "zz";
                   });
               })
            << "832" << QStringList({"11", "4", "COP", "Application", "0", "3.2", "12", "Waiting ..."})
            << QStringList({"i:l?", "i4", "z?", "bb 2a,2 ?", "z:vl ?", "*idn ?", "z:vc ?"}) << QStringList()
            << QStringList() << none;
        // A refused z:vl ? costs only the loader cell, which shows ".". The row is still added and
        // the SCPI error message is logged.
        QTest::newRow("z:vl ? refused")
            << "127.0.12.12"
            << "712" << Setup([](SimModuleChassis& c) {
                   c.insert(2, 832, true)->fail("z:vl", -200, "Execution error");
               })
            << "832" << QStringList({"12", "2", "Z8", "Application", "502", ".", "12", "Waiting ..."})
            << QStringList({"i:l?", "i2", "z?", "bb 2a,2 ?", "z:vl ?", "*idn ?", "z:vc ?"}) << QStringList()
            << QStringList({"{Slotload} \"z:vl ?\" SCPI error : \"Execution error\""}) << none;
        // A refused z:vc ? likewise only blanks the core cell to ".".
        QTest::newRow("z:vc ? refused")
            << "127.0.12.13"
            << "712" << Setup([](SimModuleChassis& c) {
                   c.insert(2, 832, true)->fail("z:vc", -241, "Hardware missing");
               })
            << "832" << QStringList({"13", "2", "Z8", "Application", "502", "3.2", ".", "Waiting ..."})
            << QStringList({"i:l?", "i2", "z?", "bb 2a,2 ?", "z:vl ?", "*idn ?", "z:vc ?"}) << QStringList()
            << QStringList({"{Slotload} \"z:vc ?\" SCPI error : \"Hardware missing\""}) << none;
        // A refused version query costs the whole module. The error box quotes what was sent and
        // received, no further query reaches the slot, and the search ends with the not-found box.
        QTest::newRow("version refused")
            << "127.0.12.14"
            << "712"
            << Setup([](SimModuleChassis& c) { c.insert(2, 832, true)->fail("bb", -200, "Execution error"); })
            << "832" << QStringList() << QStringList({"i:l?", "i2", "z?", "bb 2a,2 ?"})
            << QStringList({"Slotload Explorer",
                            "SCPI error :\nsent = bb 2a,2 ?, received = \"Execution error\"",
                            "Searching Modules", "Can not find any KX832 module !"})
            << QStringList({"{Slotload} SCPI error : bb 2a,2 ?->\"Execution error\""}) << none;
    }
    void searchOutcomes()
    {
        QFETCH(QString, address);
        QFETCH(QString, cpu);
        QFETCH(Setup, setup);
        QFETCH(QString, model);
        QFETCH(QStringList, row);
        QFETCH(QStringList, commands);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, logged);
        QFETCH(QString, status);

        // The simulator listens on the row's address, and the setup then fills its slots and
        // installs any refusals or silences.
        SimModuleChassis chassis(address.toStdString(), cpu.toStdString());
        setup(chassis);
        // The second argument is the unit list searched; here it is just the address's last octet,
        // which is why the first cell of every expected row equals that octet.
        folders->seedTcpUnits(address, address.section('.', 3));
        TestWindow window;
        window.ui->lineEdit_moduleName->setText(model);
        ModalScript script;
        // boxes holds two entries per box, so one scripted box is queued for each pair.
        for (int i = 0; i < boxes.size(); i += 2)
            script.messageBox();
        window.ui->pushButton_search->click();
        MODAL_SCRIPT_DONE(script);

        QStringList seen;
        // Recorded titles and texts are flattened in the same title, text order as the table so
        // the whole sequence is compared at once.
        for (const ModalScript::Window& box : script.windows())
            seen << box.title << box.text;
        QCOMPARE(seen, boxes);
        QCOMPARE(window.rowCount(), row.isEmpty() ? 0 : 1);
        if (!row.isEmpty()) {
            QCOMPARE(window.row(0), row);
            QCOMPARE(window.rowUnitAddress(0), address);
            QCOMPARE(window.rowUnitPort(0), QString("TCP"));
        }
        // Waiting for the search to close its connection ensures the chassis has logged every
        // command before the list is compared.
        QVERIFY(chassis.server->waitPeerClosed(1, 2s));
        QCOMPARE(toQStringList(chassis.commands()), commands);
        const QString log = folders->log();
        // Each expected line must be followed by a newline, so it has to end a log line rather
        // than appear only as a prefix of a longer one.
        for (const QString& line : logged)
            QVERIFY2(log.contains(line + "\n"), qPrintable(line + "\nnot in\n" + log));
        QCOMPARE(window.ui->textEdit_status->toPlainText(), status);
        // Boot-to-loader is enabled exactly when a row was found, yet it stays hidden in every
        // case.
        QCOMPARE(window.ui->bootToLoader->isEnabled(), !row.isEmpty());
        QVERIFY(window.ui->bootToLoader->isHidden());
    }

    // Refused and unanswered module queries: what each costs (a cell, the chassis's further modules,
    // the whole chassis), which box it shows and which line it logs. The box texts and log lines
    // are patterns, since a time-out's message is the link's.
    void queryFailures_data()
    {
        // Unlike searchOutcomes, box texts and the log line are regular expressions here, and the
        // test also checks which slots the chassis saw selected.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("cpu");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("row"); // empty: no row
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("texts"); // patterns
        QTest::addColumn<QString>("logged");    // pattern of a whole line
        QTest::addColumn<QString>("status");
        QTest::addColumn<QList<int>>("selected"); // slots selected, in order

        const QString none;
        // A time-out's wording comes from the link, so it is matched as any non-empty text.
        const QString timeOut = ".+";
        // A refused z? abandons the rest of the chassis: only slot 2 is ever selected, and the
        // status pane gets the can't-be-updated line with no box.
        QTest::newRow("z? refused") << "127.0.12.101"
                                    << "712" << Setup([](SimModuleChassis& c) {
                                           c.insert(2, 832, true)->fail("z", -200, "Execution error");
                                           c.insert(4, 832);
                                       })
                                    << "832" << QStringList() << QStringList() << QStringList()
                                    << "\\{Slotload\\} KX832 can't be updated with Slotload : z\\? -> "
                                       "\"Execution error\""
                                    << "KX832 can't be updated with Slotload !\n"
                                    // the module in slot 4 is left alone
                                    << QList<int>{2};
        // A refused *idn ? costs the core cell. The row is kept, but its seventh cell is "." even
        // though the module has a core.
        QTest::newRow("*idn ? refused")
            << "127.0.12.102"
            << "712" << Setup([](SimModuleChassis& c) { c.insert(2, 832, true)->fail("*idn"); }) << "832"
            << QStringList({"102", "2", "Z8", "Application", "502", "3.2", ".", "Waiting ..."})
            << QStringList() << QStringList()
            << "\\{Slotload\\} \"\\*idn \\?\" SCPI error : \"Execution error\"" << none << QList<int>{2};
        // An unanswered z:vl ? times out and blanks the loader cell, and it is logged under the
        // "throws exception" wording.
        QTest::newRow("z:vl ? unanswered")
            << "127.0.12.103"
            << "712" << Setup([](SimModuleChassis& c) { c.insert(2, 832, true)->mute("z:vl"); }) << "832"
            << QStringList({"103", "2", "Z8", "Application", "502", ".", "12", "Waiting ..."})
            << QStringList() << QStringList() << "\\{Slotload\\} \"z:vl \\?\" throws exception : " + timeOut
            << none << QList<int>{2};
        // An unanswered z:vc ? is logged with the plainer "error :" wording and blanks only the
        // core cell.
        QTest::newRow("z:vc ? unanswered")
            << "127.0.12.104"
            << "712" << Setup([](SimModuleChassis& c) { c.insert(2, 832, true)->mute("z:vc"); }) << "832"
            << QStringList({"104", "2", "Z8", "Application", "502", "3.2", ".", "Waiting ..."})
            << QStringList() << QStringList() << "\\{Slotload\\} \"z:vc \\?\" error : " + timeOut << none
            << QList<int>{2};
        // The chassis goes silent while its module's type is asked: the error queue cannot be
        // drained either, and the chassis is reported rather than counted as found.
        QTest::newRow("chassis silent from z? on")
            << "127.0.12.107"
            << "712" << Setup([](SimModuleChassis& c) {
                   // The flag is shared by pointer so that both copied handlers see the same value
                   // after the setup lambda returns. Once z? has been asked, both handlers go
                   // quiet.
                   auto silent = std::make_shared<std::atomic<bool>>(false);
                   // Returning an empty Answer sends no reply, so the z? query times out.
                   c.chassis.onModule(
                       "z", [silent](SimModule&, vexosim::Unit&, const vexosim::Request&) -> vexosim::Answer {
                           *silent = true;
                           return {};
                       });
                   // After the silence begins, the error-queue query also goes unanswered. The
                   // search therefore cannot drain the queue and treats the chassis as a
                   // communication failure.
                   c.unit->on("SYSTem:ERRor[:NEXT]",
                              [silent](vexosim::Unit& unit, const vexosim::Request&) -> vexosim::Answer {
                                  if (*silent) return {};
                                  return unit.popError();
                              });
                   c.insert(2, 832, true);
               })
            << "832" << QStringList() << QStringList({"Slotload Explorer", "Searching Modules"})
            << QStringList({"error : " + timeOut, "Can not find any KX832 module !"})
            << "\\{Slotload\\} communication error : " + timeOut << "KX832 can't be updated with Slotload !\n"
            << QList<int>{2};
        // When syst:cpu? goes unanswered on a 719 chassis, no slot is ever selected. The box uses
        // the "Connection :" title, with the link's message on a second line.
        QTest::newRow("719 chassis unanswered")
            << "127.0.12.105"
            << "719" << Setup([](SimModuleChassis& c) {
                   c.insert(0, 719);
                   c.unit->on("syst:cpu",
                              [](vexosim::Unit&, const vexosim::Request&) -> vexosim::Answer { return {}; });
               })
            << "719" << QStringList() << QStringList({"Connection :", "Searching Modules"})
            << QStringList({"Communication Error : \n" + timeOut, "Can not find any KX719 module !"})
            << "\\{Slotload\\} Communication error : " + timeOut << none << QList<int>();
        // A refused z:bb? is reported as a communication error that quotes the query and the
        // reply, and no row is added.
        QTest::newRow("719 z:bb? refused")
            << "127.0.12.106"
            << "719"
            << Setup([](SimModuleChassis& c) { c.insert(0, 719)->fail("z:bb", -200, "Execution error"); })
            << "719" << QStringList() << QStringList({"Connection :", "Searching Modules"})
            << QStringList({"Communication Error : \nz:bb\\? -> \"Execution error\"",
                            "Can not find any KX719 module !"})
            << "\\{Slotload\\} Error : z:bb\\? -> \"Execution error\"" << none << QList<int>();
    }
    void queryFailures()
    {
        QFETCH(QString, address);
        QFETCH(QString, cpu);
        QFETCH(Setup, setup);
        QFETCH(QString, model);
        QFETCH(QStringList, row);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, texts);
        QFETCH(QString, logged);
        QFETCH(QString, status);
        QFETCH(QList<int>, selected);

        SimModuleChassis chassis(address.toStdString(), cpu.toStdString());
        setup(chassis);
        folders->seedTcpUnits(address, address.section('.', 3));
        TestWindow window;
        window.ui->lineEdit_moduleName->setText(model);
        ModalScript script;
        // One scripted box is queued for each expected title.
        for (int i = 0; i < titles.size(); ++i)
            script.messageBox();
        window.ui->pushButton_search->click();
        MODAL_SCRIPT_DONE(script);

        QCOMPARE(script.titles(), titles);
        for (int i = 0; i < texts.size(); ++i) {
            // The pattern is anchored at both ends, so the whole box text must match and not just
            // a part of it.
            const QRegularExpression text("^" + texts[i] + "$");
            QVERIFY2(text.match(script.texts()[i]).hasMatch(), qPrintable(script.texts()[i]));
        }
        QCOMPARE(window.rowCount(), row.isEmpty() ? 0 : 1);
        if (!row.isEmpty()) QCOMPARE(window.row(0), row);
        const QString log = folders->log();
        // The log line must start the log or follow a newline, carry some bracketed prefix then a
        // space, and end with a newline, so the pattern has to cover the whole message.
        QVERIFY2(QRegularExpression("(^|\n)\\[[^\n]*\\] " + logged + "\n").match(log).hasMatch(),
                 qPrintable(logged + "\nnot in\n" + log));
        QCOMPARE(window.ui->textEdit_status->toPlainText(), status);
        // Selections are compared in order, which shows whether a failure stopped the chassis or
        // only the one cell.
        QCOMPARE(chassis.chassis.selections(), std::vector<int>(selected.begin(), selected.end()));
    }

    // The search holds the window while it runs: a module that cannot be updated puts its line at
    // the end of the status pane without letting queued events (a second click) in meanwhile.
    void searchHandlesNoEventsWhileItRuns()
    {
        // The z? answer 7 makes the module unusable, so the search writes only a status line and
        // shows no box.
        SimModuleChassis chassis("127.0.12.108");
        chassis.insert(2, 832, false, "7");
        folders->seedTcpUnits("127.0.12.108", "108");
        TestWindow window;
        window.ui->lineEdit_moduleName->setText("832");
        // Seeding the status pane first proves the new line is appended at its end rather than
        // replacing it.
        emit window.statusChanged("earlier\n");
        bool handled = false;
        // The zero-time timer is queued before the click. If the search pumped events while it
        // ran, handled would already be true when click returns.
        QTimer::singleShot(0, &window, [&handled] { handled = true; });
        ModalScript none;
        window.ui->pushButton_search->click();
        QVERIFY(!handled);
        MODAL_SCRIPT_DONE(none);
        QCOMPARE(window.ui->textEdit_status->toPlainText(),
                 QString("earlier\nKX832 can't be updated with Slotload !\n"));
        // Once the search has returned, the event loop delivers the queued timer; QTRY_VERIFY
        // spins the loop until that happens.
        QTRY_VERIFY(handled);
    }

    // Each list is served as the module-list answer, with entries "slot,code" separated by
    // semicolons. Only entries whose second field equals the model exactly are selected, in list
    // order. Entries without a comma and empty entries are skipped, and extra fields are ignored.
    // The found column is the logged list of kept entries joined with " / ".
    void moduleListEntries_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("found");
        QTest::addColumn<QStringList>("expectedSlots");
        QTest::newRow("30 beside 300") << "2,30;5,300"
                                       << "30"
                                       << "found 2,30 / 5,300" << QStringList({"2"});
        QTest::newRow("entry without comma") << "3;5,832"
                                             << "832"
                                             << "found 5,832" << QStringList({"5"});
        QTest::newRow("three fields") << "5,832,x"
                                      << "832"
                                      << "found 5,832,x" << QStringList({"5"});
        QTest::newRow("empty entries") << ";;5,832;;2,832"
                                       << "832"
                                       << "found 5,832 / 2,832" << QStringList({"5", "2"});
        // 8320 and 1832 merely contain 832, so neither matches and the search ends with a
        // not-found box.
        QTest::newRow("longer code only") << "5,8320;6,1832"
                                          << "832"
                                          << "found 5,8320 / 6,1832" << QStringList();
        // Here 832 sits in the slot field and 5 in the code field, so the entry does not match.
        QTest::newRow("code as slot") << "832,5"
                                      << "832"
                                      << "found 832,5" << QStringList();
    }
    void moduleListEntries()
    {
        QFETCH(QString, list);
        QFETCH(QString, model);
        QFETCH(QString, found);
        QFETCH(QStringList, expectedSlots);
        SimModuleChassis chassis("127.0.12.20");
        // Every slot the lists can name holds a module of the searched code, so only the list text
        // decides which slots are selected.
        for (int slot : {2, 3, 5, 6})
            chassis.insert(slot, model.toInt());
        chassis.chassis.setModuleList(list.toStdString());
        folders->seedTcpUnits("127.0.12.20", "20");
        TestWindow window;
        window.ui->lineEdit_moduleName->setText(model);
        ModalScript script;
        // A box is expected only when no entry matches.
        if (expectedSlots.isEmpty()) script.messageBox();
        window.ui->pushButton_search->click();
        MODAL_SCRIPT_DONE(script);

        QStringList rows;
        for (int row = 0; row < window.rowCount(); ++row)
            rows << window.rowSlot(row);
        QCOMPARE(rows, expectedSlots);
        QVERIFY(folders->log().contains("{Slotload} " + found + "\n"));
        QVERIFY(chassis.server->waitPeerClosed(1, 2s));
        QStringList selections;
        // Only bare selection commands such as i5 are kept, and their digits must equal the
        // expected rows' slots in the same order, so no unmatched slot is even selected.
        for (const std::string& line : chassis.commands())
            if (QString::fromStdString(line).contains(QRegularExpression("^i\\d+$")))
                selections << QString::fromStdString(line).mid(1);
        QCOMPARE(selections, expectedSlots);
    }

    void severalChassisThroughARange()
    {
        SimModuleChassis first("127.0.12.21");
        first.insert(2, 832, true);
        first.insert(7, 832);
        SimModuleChassis empty("127.0.12.22");
        empty.insert(4, 512);
        SimModuleChassis third("127.0.12.23");
        third.insert(1, 832, false, "6");
        // The range 21:23 expands to three consecutive addresses, and the chassis are connected
        // and logged in that order.
        folders->seedTcpUnits("127.0.12.21", "21:23");
        const QString file = folders->home() + "/KX832_v5.hex";
        // A single Intel HEX end-of-file record is enough for the file to pass as a chosen
        // program.
        QVERIFY(TestFolders::writeAll(file, ":00000001FF\n"));
        folders->seedProgramSettings("type", "Z");
        TestWindow window;
        window.ui->lineEdit_moduleName->setText("832");
        window.ui->lineEdit_h86->setText(file);
        ModalScript none;
        window.ui->pushButton_search->click();
        MODAL_SCRIPT_DONE(none);

        // Rows follow chassis then slot order. The middle chassis holds only a KX512, so it adds
        // none and receives only the module list query.
        QCOMPARE(window.rowCount(), 3);
        QCOMPARE(window.row(0),
                 QStringList({"21", "2", "Z8", "Application", "502", "3.2", "12", "Waiting ..."}));
        QCOMPARE(window.row(1),
                 QStringList({"21", "7", "Z8", "Application", "502", "3.2", ".", "Waiting ..."}));
        QCOMPARE(window.row(2),
                 QStringList({"23", "1", "STM32F405RG", "Application", "502", "3.2", ".", "Waiting ..."}));
        QCOMPARE(window.rowUnitAddress(2), QString("127.0.12.23"));
        QVERIFY(window.ui->pushButton_start->isEnabled());
        QVERIFY(window.ui->bootToLoader->isEnabled());
        QCOMPARE(toQStringList(empty.commands()), QStringList({"i:l?"}));
        const QString log = folders->log();
        QVERIFY(log.indexOf("Connect device : TCP / 127.0.12.21") <
                log.indexOf("Connect device : TCP / 127.0.12.22"));
        QVERIFY(log.indexOf("Connect device : TCP / 127.0.12.22") <
                log.indexOf("Connect device : TCP / 127.0.12.23"));

        // A second search starts from an empty table; an incompatible file marks the rows.
        ModalScript again;
        // A second search clears the table before refilling it, so the count is still 3 and not 6.
        // The .h86 file does not suit these modules, so every row is marked incompatible and Start
        // is disabled.
        window.ui->lineEdit_h86->setText(folders->home() + "/KX832_v5.h86");
        window.ui->pushButton_search->click();
        MODAL_SCRIPT_DONE(again);
        QCOMPARE(window.rowCount(), 3);
        QCOMPARE(window.rowStatus(0), QString("Incompatible CPU program file"));
        QVERIFY(!window.ui->pushButton_start->isEnabled());
    }

    void aChassisThatDoesNotConnectLeavesTheOthers()
    {
        SimModuleChassis first("127.0.12.24");
        first.insert(3, 832);
        // 127.0.12.25: nobody listens.
        folders->seedTcpUnits("127.0.12.24", "24;25");
        TestWindow window;
        window.ui->lineEdit_moduleName->setText("832");
        ModalScript script;
        script.messageBox();
        window.ui->pushButton_search->click();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles(), QStringList({"Connection :"}));
        // Only the connection box appears. Because the first chassis produced a row, no not-found
        // box follows.
        QCOMPARE(script.texts(), QStringList({"Can't connect address 127.0.12.25"}));
        QCOMPARE(window.rowCount(), 1);
        QVERIFY(folders->log().contains("{Slotload} Connection failed : "));

        // Alone, the refused chassis also ends with the "not found" box.
        folders->seedTcpUnits("127.0.12.25", "25");
        TestWindow alone;
        alone.ui->lineEdit_moduleName->setText("832");
        ModalScript two;
        two.messageBox().messageBox();
        alone.ui->pushButton_search->click();
        MODAL_SCRIPT_DONE(two);
        QCOMPARE(two.titles(), QStringList({"Connection :", "Searching Modules"}));
    }

    void aChassisThatStopsAnsweringIsReported()
    {
        SimModuleChassis silent("127.0.12.26");
        silent.insert(3, 832);
        // A nullopt answer means the module-list query is never answered. The search shows a
        // communication error box and then the not-found box.
        silent.unit->on(
            "i:l", [](vexosim::Unit&, const vexosim::Request&) -> vexosim::Answer { return std::nullopt; });
        folders->seedTcpUnits("127.0.12.26", "26");
        TestWindow window;
        window.ui->lineEdit_moduleName->setText("832");
        ModalScript script;
        script.messageBox().messageBox();
        window.ui->pushButton_search->click();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles(), QStringList({"Slotload Explorer", "Searching Modules"}));
        QVERIFY2(script.texts().first().startsWith("error : "), qPrintable(script.texts().first()));
        QVERIFY(folders->log().contains("{Slotload} communication error : "));
        QCOMPARE(window.rowCount(), 0);
    }

    void searchNeedsAModelAndAnAddress()
    {
        TestWindow window;
        // An empty model is rejected before the table is cleared, so the row added earlier
        // survives.
        window.show();
        window.addModuleRow("1", "2", "Z8", "Application", "502", "3.2", ".", "Waiting ...");
        ModalScript noModel;
        noModel.messageBox();
        window.ui->pushButton_search->click();
        MODAL_SCRIPT_DONE(noModel);
        QCOMPARE(noModel.titles(), QStringList({"Searching Modules"}));
        QCOMPARE(noModel.texts(), QStringList({"No module type specified !"}));
        QCOMPARE(window.rowCount(), 1);

        // A VISA connection with an empty resource name leaves no address to search.
        folders->seedConnection("port", "VISA");
        folders->seedConnection("visaName", "");
        TestWindow visa;
        visa.addModuleRow("1", "2", "Z8", "Application", "502", "3.2", ".", "Waiting ...");
        visa.ui->lineEdit_moduleName->setText("832");
        ModalScript noAddress;
        noAddress.messageBox();
        // Return in the model field starts the search as well. Here the table is cleared before
        // the address check fails, so the row count drops to 0.
        QTest::keyClick(visa.ui->lineEdit_moduleName, Qt::Key_Return);
        MODAL_SCRIPT_DONE(noAddress);
        QCOMPARE(noAddress.titles(), QStringList({"Connection :"}));
        QCOMPARE(noAddress.texts(),
                 QStringList({"No adresses specified,\nPlease specify them or try to search them."}));
        QCOMPARE(visa.rowCount(), 0);
    }

    void fileChosenBeforeTheSearchIsCheckedAgainstTheModel()
    {
        SimModuleChassis chassis("127.0.12.27");
        chassis.insert(2, 832);
        folders->seedTcpUnits("127.0.12.27", "27");
        TestWindow window;
        window.ui->lineEdit_moduleName->setText("832");
        window.ui->lineEdit_h86->setText("/fw/KX300.hex");
        ModalScript script;
        // A file named for KX300 does not match model 832; answering No to the box empties the
        // file field and leaves Start disabled.
        script.messageBox(QMessageBox::No);
        window.ui->pushButton_search->click();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles(), QStringList({"Intel Hex File"}));
        QVERIFY(window.ui->lineEdit_h86->text().isEmpty());
        QVERIFY(!window.ui->pushButton_start->isEnabled());
    }

    // The preset wins over the stored connection choice.
    void presetConstructorSearchesAtOnce()
    {
        SimModuleChassis chassis("127.0.12.28");
        chassis.insert(6, 832);
        // The stored units point elsewhere. The preset address alone must yield the row, whose
        // first cell is its last octet, 28.
        folders->seedTcpUnits("127.0.12.99", "99");
        ModalScript none;
        // The preset constructor searches during construction, so no click is needed. The KX
        // prefix of "KX832" is stripped in the model field.
        TestWindow window(nullptr, "TCP", "127.0.12.28", "KX832", nullptr);
        MODAL_SCRIPT_DONE(none);
        QCOMPARE(window.ui->lineEdit_moduleName->text(), QString("832"));
        QCOMPARE(window.rowCount(), 1);
        QCOMPARE(window.row(0),
                 QStringList({"28", "6", "Z8", "Application", "502", "3.2", ".", "Waiting ..."}));
        // The preset's TCP port is used directly, so the connection widget does not end up in
        // network mode.
        QVERIFY(!window.ui->connection->isNetworkMode());
    }

    void rowRefreshFollowsTheModule()
    {
        SimModuleChassis chassis("127.0.12.30");
        auto cored = chassis.insert(2, 832, true);
        auto plain = chassis.insert(4, 832);
        folders->seedTcpUnits("127.0.12.30", "30");
        TestWindow window;
        window.ui->lineEdit_moduleName->setText("832");
        ModalScript none;
        window.ui->pushButton_search->click();
        MODAL_SCRIPT_DONE(none);
        QCOMPARE(window.rowCount(), 2);

        // The module changes after the search so the refresh must read new values. Its app version
        // 1F5 is read as hex and shows as 501 (0x1F5), and 0x200 shows as 512.
        cored->update([](SimModule::State& s) {
            s.inLoader = true;
            s.appVersion = "1F5";
            s.loaderVersion = "3.3";
            s.coreVersion = "22";
        });
        plain->update([](SimModule::State& s) { s.appVersion = "0x200"; });
        ovelto::QOvInterface unit("TCP", "127.0.12.30");
        unit.connect(false);
        // Clearing the chassis log leaves only the refresh's own commands to compare.
        chassis.unit->log().clear();
        // getModuleStatus takes the unit, the slot and the table row to rewrite. It selects the
        // slot, then asks *idn ?, bb 2a,2 ?, z:vl ?, and z:vc ? only for a row that shows a core,
        // without asking z? again.
        QVERIFY(window.getModuleStatus(&unit, 2, 0));
        QVERIFY(window.getModuleStatus(&unit, 4, 1));
        QCOMPARE(window.row(0), QStringList({"30", "2", "Z8", "Loader", "501", "3.3", "22", "Waiting ..."}));
        QCOMPARE(window.row(1),
                 QStringList({"30", "4", "Z8", "Application", "512", "3.2", ".", "Waiting ..."}));
        // A row without a core is never asked for one.
        QCOMPARE(toQStringList(chassis.commands()),
                 QStringList({"i2", "*idn ?", "bb 2a,2 ?", "z:vl ?", "z:vc ?", "i4", "*idn ?", "bb 2a,2 ?",
                              "z:vl ?"}));

        // Refusals and a dead link leave the status with their reason.
        plain->fail("z:vl", -200, "Execution error");
        // A refused z:vl ? makes the refresh return false. The reason is appended to the status
        // cell and the row's first cell turns orange.
        QVERIFY(!window.getModuleStatus(&unit, 4, 1));
        QCOMPARE(window.rowStatus(1), QString("Waiting ...(SCPI error : \"Execution error\")"));
        QCOMPARE(window.table()->item(1, 0)->background().color(), QColor(255, 127, 0));
        QVERIFY(folders->log().contains(
            "{Slotload} Get module status SCPI error : z:vl ? -> \"Execution error\"\n"));
        // Once the chassis is stopped the link is dead. The status cell then gets the
        // communication error and turns red.
        chassis.stop();
        QVERIFY(!window.getModuleStatus(&unit, 2, 0));
        QVERIFY2(window.rowStatus(0).startsWith("Waiting ... Communication error : "),
                 qPrintable(window.rowStatus(0)));
        QCOMPARE(window.table()->item(0, 7)->background().color(), QColor(Qt::red));
    }

    // The z:bb? answer is split at its comma: the first field fills vZ and the second fills vL.
    // When there is no second field, vL shows "."; an empty answer leaves vZ empty.
    void rowRefreshOfA719ReadsZbb_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("vZ");
        QTest::addColumn<QString>("vL");
        QTest::newRow("two fields") << "300,17"
                                    << "300"
                                    << "17";
        QTest::newRow("one field") << "412"
                                   << "412"
                                   << ".";
        QTest::newRow("empty") << ""
                               << ""
                               << ".";
    }
    void rowRefreshOfA719ReadsZbb()
    {
        QFETCH(QString, answer);
        QFETCH(QString, vZ);
        QFETCH(QString, vL);
        SimModuleChassis chassis("127.0.12.31", "719");
        chassis.insert(0, 719)->update([&](SimModule::State& s) { s.bbAnswer = answer.toStdString(); });
        TestWindow window;
        // getModuleStatus rewrites an existing row, so the test adds one for slot 0 first.
        window.addModuleRow("31", "0", "STM32F103RE", "Application", "1", "2", ".", "Waiting ...");
        ovelto::QOvInterface unit("TCP", "127.0.12.31");
        unit.connect(false);
        QVERIFY(window.getModuleStatus(&unit, 0, 0));
        QCOMPARE(window.rowVZ(0), vZ);
        QCOMPARE(window.rowVL(0), vL);
    }

    // The version is the second blank-separated word with its dot dropped: "4.502" gives 4502 and
    // "1.2" gives 12. No blank, a non-number or an empty answer gives 0.
    void systemVersionReadsTheSecondWord_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("version");
        QTest::newRow("word, number, more") << "KX832 4.502 beta" << 4502;
        QTest::newRow("number at the end") << "v 1.2" << 12;
        QTest::newRow("no blank") << "4.502" << 0;
        QTest::newRow("not a number") << "KX832 four" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void systemVersionReadsTheSecondWord()
    {
        QFETCH(QString, answer);
        QFETCH(int, version);
        SimModuleChassis chassis("127.0.12.32");
        chassis.unit->setVersion(answer.toStdString());
        TestWindow window;
        ovelto::QOvInterface unit("TCP", "127.0.12.32");
        unit.connect(false);
        QCOMPARE(window.readSystemVersion(&unit), version);
        // The test waits until the chassis has logged the query, then checks that it was the last
        // command received.
        chassis.unit->log().waitForLine("syst:vers ?", 2s);
        QCOMPARE(chassis.commands().back(), std::string("syst:vers ?"));
    }

private:
    // Owned per test function or data row through init and cleanup; every test seeds its units,
    // settings and files here and reads the log back from it.
    std::unique_ptr<SlotloadFolders> folders;
};

OVELTO_QT_TEST_MAIN(TestSlotloadSearch, ovelto::Program::Slotload, "Slotload")
#include "test_search.moc"
