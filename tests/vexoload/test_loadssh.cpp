// The SSH CPU software loads, inside tests/ssh/with-sshd's namespaces: the simulated chassis and
// Debian's OpenSSH server listen on the same loopback address (SCPI on 5025, SSH on 22), and the
// card takes the file the load copied into root's home.
#include "loadtest.h"

#include "exceptions.h"
#include "modalscript.h"
#include "qovinterface.h"
#include "roothome.h"
#include "testenvironment.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTest>

#include <functional>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Where the SSH server puts root's copies.
const QString sshHome = QString::fromStdString(rootHome());

// The exact commands a successful 719 load sends after the mark, in order. The card's code goes
// into the code, file-name and crash-flash commands, so for "-2847" the sixth entry is
// "syst:sec:code -2847". card719 compares the whole list, so an added, dropped or reordered
// command fails it.
std::vector<std::string> ssh719Sequence(const std::string& code)
{
    return {"syst:verb 0", "syst:error?", "syst:error?", "syst:cpu ?", "syst:sec:state ?",
            "syst:sec:code " + code, "syst:error?", "syst:err ?", "syst:sec:state ?",
            "syst:sec:fname " + code + " ?", "syst:crashflash " + code,
            // The reconnection with its relock.
            "syst:error?", "syst:verb 0", "syst:error?", "syst:verb 0", "syst:error?", "tckp:ggd:djaw 2",
            "syst:error?", "syst:error?", "syst:sec:state ?"};
}

// Returns the permission bits of path, masked with 07777 so that setuid, setgid and sticky bits
// are kept. A failed stat gives 0, so a missing file compares unequal to 0711 instead of passing.
unsigned modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}

// Hex-encoded MD5 of the bytes, in lowercase as QByteArray::toHex gives it. This is the form the
// loader's flashedFileMd5() string is compared with once converted to QByteArray.
QByteArray md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The data-driven tests carry this as an int column and cast it back with Load(load), so an
// enumerator's position is its stored value.
enum class Load { Ssh719, Modbus719, Card720 };

// Calls the TestWindow load method that matches load and passes its result straight through. The
// return after the switch is reached only for an int outside the three enumerators.
bool runLoad(TestWindow& window, Load load, ovelto::QOvInterface* unit, QFile* file)
{
    switch (load) {
    case Load::Ssh719:
        return window.load719softwareSSH(unit, file);
    case Load::Modbus719:
        return window.load719softwareSSHModbus(unit, file);
    case Load::Card720:
        return window.loadSoftware720(unit, file);
    }
    return false;
}

} // namespace

// QtTest calls init before and cleanup after each test function and each data row. Every slot
// therefore starts with a fresh folder set, and the slots use separate 127.0.8.x addresses so
// their simulated chassis do not collide.
class TestVexoloadLoadSsh : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // If WITH_SSHD is unset, the whole class is skipped, because these loads copy through the
        // real SSH server.
        if (qEnvironmentVariableIsEmpty("WITH_SSHD")) QSKIP("needs tests/ssh/with-sshd");
    }
    void init()
    {
        folders = std::make_unique<VexoloadFolders>();
        // With a wait scale of 20, the waits run as 50 ms passes under a 1500 ms deadline, as the
        // reconnect tests note for the same value.
        qputenv("OVELTO_WAIT_SCALE", "20");
    }
    // Destroys this test's folder set, so files written under folders->home() do not carry over to
    // the next row.
    void cleanup() { folders.reset(); }

    void card719_data()
    {
        QTest::addColumn<bool>("modbus");
        QTest::addColumn<QString>("address");
        QTest::newRow("crash-flash -2847") << false << "127.0.8.170";
        QTest::newRow("modbus, crash-flash -9164") << true << "127.0.8.171";
    }
    void card719()
    {
        QFETCH(bool, modbus);
        QFETCH(QString, address);
        // "-9164" for the Modbus load and "-2847" for the plain SSH load. It is used both to build
        // the expected sequence and in the file-name check.
        const std::string code = modbus ? "-9164" : "-2847";
        LoadChassis chassis(address.toStdString(), "KX719-2");
        // Both rows are copied to the remote name vexo719.bin, even the Modbus one whose local
        // file is vexo719_modbus.bin. Removing the old copy makes the readAll check at the end
        // prove this run's copy.
        QFile::remove(sshHome + "/vexo719.bin");
        const QByteArray program = programs::image(70000, 719);
        const QString path = folders->home() + (modbus ? "/vexo719_modbus.bin" : "/vexo719.bin");
        QVERIFY(TestFolders::writeAll(path, program));

        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", address);
        unit.connect(true);
        // Waiting for the connection's own "syst:verb 0" before taking the mark keeps the connect
        // commands out of linesSince(mark). The comparison then starts at the load's first
        // command.
        QVERIFY(chassis.unit->log().waitForLine("syst:verb 0", 5s));
        const std::size_t mark = chassis.unit->log().size();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const bool loaded = runLoad(window, modbus ? Load::Modbus719 : Load::Ssh719, &unit, &file);
        // On failure, the status texts collected so far are joined with "|" as the message.
        QVERIFY2(loaded, qPrintable(reports.statuses.join("|")));

        QStringList statuses{"Checking Vexo state ...\n",
                             "Vexo state is OK !\n\nStarting secure connexion ...\n",
                             "Connexion OK !\n\nLoading software...\n",
                             "Software loaded !\n\nRestarting system...\n",
                             "Flash written !\n\n",
                             "Update successful !\n\n"};
        // The Modbus load reports the remote file name as one extra status. Inserted at index 2,
        // it lands between "Vexo state is OK" and "Connexion OK".
        if (modbus) statuses.insert(2, "Remote file: vexo719.bin");
        QCOMPARE(reports.statuses, statuses);
        QCOMPARE(toQStringList(chassis.linesSince(mark)), toQStringList(ssh719Sequence(code)));
        // The card flashed the copied file: the program, its MD5, chmod 711.
        QCOMPARE(chassis.flashed(), program);
        QCOMPARE(QByteArray::fromStdString(chassis.loader.flashedFileMd5()), md5(program));
        // The loader records the mode the copied file had when the card flashed it, so this checks
        // that the load set 0711 on the remote copy.
        QCOMPARE(chassis.loader.flashedFileMode(), 0711u);
        QCOMPARE(TestFolders::readAll(sshHome + "/vexo719.bin"), program);
        // Exactly one relock: the one from the reconnection after the crash flash.
        QCOMPARE(chassis.card.relockCount(), 1);
        // After the load returns, no progress dialog is left as a child of the window, and the
        // unit stays connected.
        QVERIFY(window.findChildren<QProgressDialog*>().isEmpty());
        QVERIFY(unit.isConnected());
    }

    void card720()
    {
        LoadChassis chassis("127.0.8.172", "KX720");
        QFile::remove(sshHome + "/vexo720");
        const QByteArray program = programs::image(5000, 720);
        // Installed under the part of its name before the first dot.
        const QString path = folders->home() + "/vexo720.sys.bin";
        QVERIFY(TestFolders::writeAll(path, program));

        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", "127.0.8.172");
        unit.connect(true);
        QVERIFY(chassis.unit->log().waitForLine("syst:verb 0", 5s));
        const std::size_t mark = chassis.unit->log().size();
        QFile file(path);
        // The load is called directly here, not through runLoad, and the file is opened by the
        // load itself.
        QVERIFY(window.loadSoftware720(&unit, &file));
        QCOMPARE(reports.statuses, (QStringList{"Checking Vexo state ...\n",
                                                "Vexo state is OK !\n\nStarting secure connexion ...\n",
                                                "Connexion OK !\n\nLoading software...\n",
                                                "Software loaded !\n\nRestarting system...\n",
                                                "System restarted !\n\n", "Update successful !\n\n"}));
        // No relock and no state query after the restart.
        QCOMPARE(
            toQStringList(chassis.linesSince(mark)),
            (QStringList{"upd:syst:load?", "upd:syst vexo720", "syst:error?", "syst:reboot", "syst:error?",
                         "syst:verb 0", "syst:error?", "syst:verb 0", "syst:error?", "syst:error?"}));
        QCOMPARE(chassis.flashed(), program);
        QCOMPARE(QByteArray::fromStdString(chassis.loader.flashedFileMd5()), md5(program));
        // Checked on the file in root's home, since the 720 path is verified through modeOf rather
        // than the loader's recorded mode.
        QCOMPARE(modeOf(sshHome + "/vexo720"), 0711u);
        QCOMPARE(chassis.card.relockCount(), 0);
        // After the simulated update the unit reports "9.9", the same value updateRunOverSsh
        // expects in cell (1, 2).
        QCOMPARE(chassis.unit->version(), std::string("9.9"));
    }

    // Each row gives a load, a setup applied to a fresh chassis before connecting, the expected
    // last status and one command that must never reach the chassis. A status ending in '*' is
    // matched as a prefix, and an empty notSent skips that check.
    void refusals_data()
    {
        using Setup = std::function<void(LoadChassis&)>;
        QTest::addColumn<int>("load");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("notSent");
        const Setup none = [](LoadChassis&) {};

        QTest::newRow("719 wrong card")
            << int(Load::Ssh719) << Setup([](LoadChassis& c) { c.unit->setCpu("KX718"); })
            << "Incompatible Sofware ...\n\n"
            << "syst:sec:state ?";
        // With the card already unlocked, the state check fails before the unlock code is sent.
        QTest::newRow("719 not locked")
            << int(Load::Ssh719)
            << Setup([](LoadChassis& c) { c.loader.setState(vexosim::CpuLoader::State::Unlocked); })
            << "Bad state ...\n\n"
            << "syst:sec:code -2847";
        // The default no-error reply is "No Error". With "No error" the Modbus load reports a bad
        // state before it asks for the file name.
        QTest::newRow("719 \"No error\"")
            << int(Load::Modbus719) << Setup([](LoadChassis& c) { c.loader.setNoErrorText("No error"); })
            << "Bad state ...\n\n"
            << "syst:sec:fname -9164 ?";
        // The status starts with the refused command and "->", followed by whatever the chassis
        // answered. The following error query is never sent.
        QTest::newRow("719 code refused")
            << int(Load::Ssh719) << Setup([](LoadChassis& c) { c.loader.setRefuseCode(true); })
            << "error : syst:sec:code -2847 -> *"
            << "syst:err ?";
        // A one-hour restart keeps the card away past the scaled deadline, so the relock after the
        // reconnection is never sent.
        QTest::newRow("719 never back")
            << int(Load::Ssh719) << Setup([](LoadChassis& c) { c.loader.setRestartTime(1h); })
            << "Cannot reconnect Vexo after write attempt ... unknown status !!\n\n"
            << "tckp:ggd:djaw 2";
        QTest::newRow("719 unknown state after restart")
            << int(Load::Ssh719) << Setup([](LoadChassis& c) { c.loader.setStateAfterRestart("Boot 7"); })
            << "Bad state after write attempt ... unknown status !!\n\n"
            << "";
        // The card refuses the file: it does not restart and stays unlocked.
        QTest::newRow("719 file refused by the card")
            << int(Load::Ssh719) << Setup([](LoadChassis& c) { c.loader.expectMd5("0"); })
            << "Bad state after write attempt ... unknown status !!\n\n"
            << "";
        // A leading 0 in the update-load answer reports its text after the comma as the status.
        // One field or three fields give "Setting conflict". None of these rows sends the update
        // command.
        QTest::newRow("720 busy") << int(Load::Card720) << Setup([](LoadChassis& c) {
            c.loader.setUpdateLoadAnswer("0,Update running");
        }) << "Update running\n\n"
                                  << "upd:syst vexo720";
        QTest::newRow("720 one field")
            << int(Load::Card720) << Setup([](LoadChassis& c) { c.loader.setUpdateLoadAnswer("1"); })
            << "Setting conflict ...\n\n"
            << "upd:syst vexo720";
        QTest::newRow("720 three fields")
            << int(Load::Card720) << Setup([](LoadChassis& c) { c.loader.setUpdateLoadAnswer("1,2,3"); })
            << "Setting conflict ...\n\n"
            << "upd:syst vexo720";
        // The update command is sent and refused: the status begins with that command, and the
        // reboot is never sent.
        QTest::newRow("720 update refused")
            << int(Load::Card720) << Setup([](LoadChassis& c) { c.loader.expectMd5("0"); })
            << "Error : upd:syst vexo720 -> *"
            << "syst:reboot";
        // The 720 has no relock, so there is no command to check for, and notSent is left empty.
        QTest::newRow("720 never back")
            << int(Load::Card720) << Setup([](LoadChassis& c) { c.loader.setRestartTime(1h); })
            << "Cannot reconnect after write attempt ... unknown status !!\n\n"
            << "";
        Q_UNUSED(none);
    }
    void refusals()
    {
        QFETCH(int, load);
        QFETCH(std::function<void(LoadChassis&)>, setup);
        QFETCH(QString, status);
        QFETCH(QString, notSent);
        static int next = 173;
        const std::string host = "127.0.8." + std::to_string(next++);
        const Load kind = Load(load);
        LoadChassis chassis(host, kind == Load::Card720 ? "KX720" : "KX719-2");
        // The setup runs before the window connects, so the chassis is already configured when the
        // first command arrives.
        setup(chassis);
        const QString path = folders->home() + (kind == Load::Card720 ? "/vexo720.bin" : "/vexo719.bin");
        QVERIFY(TestFolders::writeAll(path, programs::image(300, 1)));

        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
        unit.connect(true);
        QFile file(path);
        // Every row must make the load return false.
        QVERIFY(!runLoad(window, kind, &unit, &file));
        // chopped(1) drops the trailing '*', and the last status must start with the rest.
        if (status.endsWith('*'))
            QVERIFY2(reports.last().startsWith(status.chopped(1)), qPrintable(reports.last()));
        else
            QCOMPARE(reports.last(), status);
        if (!notSent.isEmpty()) QVERIFY(!chassis.received(notSent.toStdString()));
        // Even when the load fails, no progress dialog is left behind.
        QVERIFY(window.findChildren<QProgressDialog*>().isEmpty());
    }

    // The program file is checked before the first command: the copy would find it only after the
    // card was unlocked.
    void unreadableProgramFile()
    {
        LoadChassis chassis("127.0.8.190", "KX719-2");
        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", "127.0.8.190");
        unit.connect(true);
        QVERIFY(chassis.unit->log().waitForLine("syst:verb 0", 5s));
        const std::size_t mark = chassis.unit->log().size();
        // A missing file and a directory both count as unreadable, and each gives one "Software
        // file error" status.
        QFile missing(folders->home() + "/missing.bin");
        QFile folder(folders->home());
        QVERIFY(!window.load719softwareSSH(&unit, &missing));
        QVERIFY(!window.load719softwareSSHModbus(&unit, &folder));
        QCOMPARE(reports.statuses, QStringList(2, "Software file error ...\n\n"));
        QCOMPARE(chassis.linesSince(mark), std::vector<std::string>());
    }

    // The name the card gives is one word for the remote shell, whatever it holds.
    void remoteNameWithShellCharacters()
    {
        LoadChassis chassis("127.0.8.191", "KX719-2");
        // The name is wrapped in spaces and quotes, as the loader's default answer is. The load
        // must strip them and use the name, with its space, quote and semicolon, as a single file
        // name in root's home.
        const std::string name = "vexo 719's;touch pwned.bin";
        chassis.loader.setRemoteFileAnswer(" \"" + name + "\" ");
        QFile::remove(sshHome + "/pwned");
        const QByteArray program = programs::image(1000, 3);
        const QString path = folders->home() + "/vexo719.bin";
        QVERIFY(TestFolders::writeAll(path, program));
        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", "127.0.8.191");
        unit.connect(true);
        QFile file(path);
        QVERIFY2(window.load719softwareSSH(&unit, &file), qPrintable(reports.statuses.join("|")));
        // The copy exists under the exact name given and has mode 0711.
        QCOMPARE(modeOf(sshHome + "/" + QString::fromStdString(name)), 0711u);
        QCOMPARE(chassis.flashed(), program);
        QVERIFY(!QFile::exists(sshHome + "/pwned"));
    }

    void card720NeedsTcp()
    {
        TestWindow window;
        Reports reports(window);
        // OnShow counts the progress dialogs that are shown. A count of 0 proves the TCP check
        // comes before any dialog.
        OnShow dialogs("QProgressDialog", [](QWidget*) {});
        // A serial interface: loadSoftware720 refuses it before touching the file, which is never
        // written.
        ovelto::QOvInterface unit("COM99", "1");
        QFile file(folders->home() + "/vexo720.bin");
        QVERIFY(!window.loadSoftware720(&unit, &file));
        QCOMPARE(reports.statuses, QStringList{"Update must use TCP connexion ...\n\n"});
        QCOMPARE(dialogs.count, 0);
    }

    // Abort pressed during the copy: the card restarts all the same, so the load reconnects.
    void abortBeforeTheRestart_data()
    {
        QTest::addColumn<int>("load");
        QTest::newRow("719") << int(Load::Ssh719);
        QTest::newRow("720") << int(Load::Card720);
    }
    void abortBeforeTheRestart()
    {
        QFETCH(int, load);
        const Load kind = Load(load);
        // Each row has its own address, so the two chassis do not collide.
        const std::string host = kind == Load::Card720 ? "127.0.8.192" : "127.0.8.193";
        LoadChassis chassis(host, kind == Load::Card720 ? "KX720" : "KX719-2");
        const QByteArray program = programs::image(2000, 4);
        const QString path = folders->home() + (kind == Load::Card720 ? "/vexo720.bin" : "/vexo719.bin");
        QVERIFY(TestFolders::writeAll(path, program));
        TestWindow window;
        Reports reports(window);
        // As soon as "Software loaded !" is reported, every progress dialog is cancelled, which is
        // after the copy and before the restart. The load must still return true, and the card
        // must still flash the program.
        connect(&window, &Vexoload::statusChanged, &window, [&window](const QString& text) {
            if (!text.startsWith("Software loaded !")) return;
            for (QProgressDialog* dialog : window.findChildren<QProgressDialog*>())
                dialog->cancel();
        });
        ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
        unit.connect(true);
        QFile file(path);
        QVERIFY2(runLoad(window, kind, &unit, &file), qPrintable(reports.statuses.join("|")));
        QCOMPARE(chassis.flashed(), program);
    }

    // START over SSH: a 719 and a 720 unit, "Use SSH when available" checked, configuration kept.
    void updateRunOverSsh()
    {
        // Seeds the two TCP units that the connect button then lists as the two table rows.
        folders->seedTcpUnits("127.0.8.194", "194;195");
        LoadChassis card719("127.0.8.194", "KX719-2");
        LoadChassis card720("127.0.8.195", "KX720");
        const QByteArray program = programs::image(4000, 5);
        const QString path = folders->home() + "/vexo7xx.bin";
        QVERIFY(TestFolders::writeAll(path, program));

        TestWindow window;
        window.ui->actionUse_SSH_when_available->setChecked(true);
        window.ui->actionPreserve_VEXO_configuration->setChecked(true);
        window.on_pushButton_connect_clicked();
        QCOMPARE(window.table()->rowCount(), 2);
        window.ui->lineEdit_h86->setText(path);
        // START is expected to move column 3 of each row from "Waiting ..." to "Updated !".
        for (int row = 0; row < 2; ++row)
            window.table()->item(row, 3)->setText("Waiting ...");
        Reports reports(window);
        ModalScript script;
        // The two loads, then the 720's configuration restore.
        script.progress().progress().progress();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.cell(0, 3), QString("Updated !"));
        QCOMPARE(window.cell(1, 3), QString("Updated !"));
        QCOMPARE(card719.flashed(), program);
        QCOMPARE(card720.flashed(), program);
        QCOMPARE(window.cell(1, 2), QString("9.9"));
        // A 719 unit is neither saved nor restored when the configuration is kept.
        QVERIFY(!card719.received("syst:set ?"));
        QVERIFY(!card719.received("*rst"));
        QVERIFY(card720.received("syst:set ?"));
        QVERIFY(reports.statuses.contains("Configuration restored !\n\n"));
    }

private:
    // Created in init and reset in cleanup. It is typed as TestFolders but holds a
    // VexoloadFolders.
    std::unique_ptr<TestFolders> folders;
};

OVELTO_QT_TEST_MAIN(TestVexoloadLoadSsh, ovelto::Program::Vexoload, "Vexoload")
#include "test_loadssh.moc"
