// The line-by-line CPU software loads against simulated chassis over loopback TCP and over a serial
// line whose COM name goes away while the card restarts.
#include "loadtest.h"

#include "exceptions.h"
#include "modalscript.h"
#include "qovinterface.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace std::chrono_literals;

namespace {

// The three CPU cards under test; the data tables store a card as int(Card) in their "card"
// column, so C712 is 0, C718 is 1 and C719 is 2, and each test turns it back into a Card with
// Card(card).
enum class Card { C712, C718, C719 };

// Gives the CPU text that the simulated unit is built with for each card. The "wrong card" rows of
// refusals replace it through setCpu so that the card no longer matches its load.
const char* cpuText(Card card)
{
    switch (card) {
    case Card::C712:
        return "KX712 rev B";
    case Card::C718:
        return "KX7180";
    case Card::C719:
        return "KX719-2";
    }
    // Reached only for a value outside the three enumerators, because the switch returns for each
    // of them.
    return "";
}

const char* accessCode(Card card)
{
    // Gives each card's access code, which the load sends with both "syst:sec:code" and
    // "syst:crashflash". Any card other than C712 and C718 gets the 719 code. The tests build
    // expected commands from it, for example "syst:crashflash 5823" for a 718.
    return card == Card::C712 ? "7316" : card == Card::C718 ? "5823" : "6390";
}

// What a load sends, from its first command to its last, for a card with an empty error queue.
std::vector<std::string> loadSequence(Card card, const std::vector<std::string>& records)
{
    const std::string code = accessCode(card);
    std::vector<std::string> lines;
    // The 712 load sends a bare "syst:loadcode" and then each record as its own line. The 718 and
    // 719 loads wrap every record in a query, and the two branches also differ in how many error
    // queries they make.
    if (card == Card::C712) {
        lines = {"syst:verb 0",           "syst:error?", "syst:cpu ?",       "syst:sec:state ?",
                 "syst:sec:code " + code, "syst:err ?",  "syst:sec:state ?", "syst:loadcode"};
        // The records follow the bare "syst:loadcode" one per line, so three records give three
        // lines between it and the following "syst:err ?".
        lines.insert(lines.end(), records.begin(), records.end());
        for (const char* line : {"syst:err ?", "syst:sec:state ?"})
            lines.push_back(line);
        // The flash write uses the same access code as the unlock, and the card's restart and
        // reconnection come after it.
        lines.push_back("syst:crashflash " + code);
        // The reconnection, with error checking still off.
        for (const char* line : {"syst:error?", "syst:verb 0", "syst:error?", "syst:verb 0",
                                 "tckp:ggd:djaw 2", "syst:sec:state ?"})
            lines.push_back(line);
        return lines;
    }
    lines = {"syst:verb 0",           "syst:error?", "syst:error?", "syst:cpu ?",      "syst:sec:state ?",
             "syst:sec:code " + code, "syst:error?", "syst:err ?",  "syst:sec:state ?"};
    // Each record becomes one query with the record between double quotes, so a record R goes out
    // as syst:loadcode "R" ?, and N records give N queries.
    for (const std::string& record : records)
        lines.push_back("syst:loadcode \"" + record + "\" ?");
    lines.push_back("syst:sec:state ?");
    // Unlike the 712 branch, no "syst:err ?" comes between the last record and the flash write;
    // only the state query does.
    lines.push_back("syst:crashflash " + code);
    for (const char* line : {"syst:error?", "syst:verb 0", "syst:error?", "syst:verb 0", "syst:error?",
                             "tckp:ggd:djaw 2", "syst:error?", "syst:error?", "syst:sec:state ?"})
        lines.push_back(line);
    return lines;
}

// Calls the window's load method for the card and returns its result. For an out-of-range card it
// calls nothing and returns false.
bool runLoad(TestWindow& window, Card card, ovelto::QOvInterface* unit, QFile* file)
{
    switch (card) {
    case Card::C712:
        return window.loadSoftware712(unit, file);
    case Card::C718:
        return window.loadSoftware718(unit, file);
    case Card::C719:
        return window.loadSoftware719(unit, file);
    }
    return false;
}

// The program file of a card: the image itself for 719, else its Intel-HEX text.
QString writeProgram(const QString& folder, Card card, const QByteArray& image)
{
    // Only 719 gets the raw image; 712 and 718 both get "program.hex" here, while fullLoad names
    // the 712 file ".h86". If the write fails, the function returns an empty path, which callers
    // reject with QVERIFY(!path.isEmpty()).
    const QString path = folder + (card == Card::C719 ? "/image719" : "/program.hex");
    const bool written = TestFolders::writeAll(
        path, card == Card::C719 ? image : programs::hexFile(programs::hexLines(image)));
    return written ? path : QString();
}

// Lists, in order, the five statuses that a successful load reports. The only difference between
// cards is the trailing space after "Loading Software ...", which 718 and 719 have and 712 lacks.
QStringList successStatuses(Card card)
{
    return {"Checking Vexo state ...\n",
            card == Card::C712 ? "Vexo state is OK !\n\nLoading Software ..."
                               : "Vexo state is OK !\n\nLoading Software ... ",
            "\nSoftware Loaded !\n\nWriting Flash ...\n", "Flash written !\n\n", "Update successful !\n\n"};
}

// Whether the unit's error check is on: a command the card does not know then throws.
bool checksErrors(ovelto::QOvInterface& unit)
{
    // The false argument is passed to send for an unknown header. If send throws ovScpiExcept the
    // check is on and the result is true. If it returns normally the result is false. Any other
    // exception leaves this function and fails the test.
    try {
        unit.send("bogus:header", false);
    } catch (const ovelto::ovScpiExcept&) {
        return true;
    }
    return false;
}

} // namespace

// Every test builds its own simulated chassis on its own loopback address, runs one of
// TestWindow's load methods against it, and then compares the reported statuses, the commands the
// unit logged and the loader's flash contents with what that card's load should produce.
class TestVexoloadLoads : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Each test function gets a fresh set of folders for its program files; cleanup destroys
        // them.
        folders = std::make_unique<VexoloadFolders>();
        // Set again before every test function. cleanup does not remove it.
        qputenv("OVELTO_WAIT_SCALE", "20");
    }
    void cleanup()
    {
        // Only the serial rows of fullLoad set OVELTO_COM_DIR. Clearing it here means that no
        // later test starts with it set.
        qunsetenv("OVELTO_COM_DIR");
        folders.reset();
    }

    void fullLoad_data()
    {
        QTest::addColumn<int>("card");
        QTest::addColumn<bool>("serial");
        QTest::addColumn<int>("imageSize");
        QTest::addColumn<QString>("address");
        // Each TCP row uses its own loopback address, so the rows never share a server address.
        QTest::newRow("712 over TCP") << int(Card::C712) << false << 600 << "127.0.8.100";
        // 66000 bytes takes the image past 65536 bytes (64 KiB), so the hex file addresses more
        // than 64 KiB.
        QTest::newRow("718 over TCP, past 64 KiB") << int(Card::C718) << false << 66000 << "127.0.8.101";
        QTest::newRow("719 over TCP") << int(Card::C719) << false << 1000 << "127.0.8.102";
        // In the serial rows the address is a COM name. Its number becomes the simulated line's
        // COM number, and the unit itself is then addressed as "21".
        QTest::newRow("712 over a serial line") << int(Card::C712) << true << 300 << "COM61";
        QTest::newRow("718 over a serial line") << int(Card::C718) << true << 300 << "COM62";
        QTest::newRow("719 over a serial line") << int(Card::C719) << true << 300 << "COM63";
    }
    void fullLoad()
    {
        QFETCH(int, card);
        QFETCH(bool, serial);
        QFETCH(int, imageSize);
        QFETCH(QString, address);
        const Card kind = Card(card);
        // The seed depends on both the card and the size. For example, 718 (value 1) with 66000
        // bytes gives 1*100+66000 = 66100, and 712 with 600 bytes gives 600.
        const QByteArray image = programs::image(imageSize, quint32(card * 100 + imageSize));

        // The program file: Intel-HEX text for 712 and 718, the image itself for 719.
        QString path;
        std::vector<std::string> records;
        // The 719's records are not known in advance: they are read back from the loader after the
        // load.
        if (kind == Card::C719) {
            path = folders->home() + "/image719";
            QVERIFY(TestFolders::writeAll(path, image));
        } else {
            const QList<QByteArray> lines = programs::hexLines(image);
            records = programs::toStd(lines);
            // The 712 file is named ".h86" and written with CRLF line ends, while the 718 file
            // uses ".hex" and LF, so both line-end styles are loaded.
            path = folders->home() + (kind == Card::C712 ? "/program.h86" : "/program.hex");
            QVERIFY(
                TestFolders::writeAll(path, programs::hexFile(lines, kind == Card::C712 ? "\r\n" : "\n")));
        }

        // The unit model is shared by the card model, the loader and the TCP server or serial
        // line. Its log holds every command the unit receives, and it is the log the expected
        // sequence is compared with.
        auto unitModel = std::make_shared<vexosim::Unit>(cpuText(kind), "1.0");
        vexosim::CpuCard cardModel(unitModel);
        vexosim::CpuLoader loader(unitModel, cardModel);
        // After the flash write the unit comes back after this delay, so the load's reconnection
        // has to wait for it. The "never back" row uses 1h to make that wait fail.
        loader.setRestartTime(300ms);
        std::unique_ptr<vexosim::TcpServer> server;
        std::unique_ptr<vexosim::TempDir> comDir;
        std::unique_ptr<vexosim::SerialLine> line;
        QString port = "TCP", unitAddress = address;
        // For a serial line, a temporary folder holds the COM names, the environment variable
        // points the interface at that folder, and the unit sits on the line at address 0x21.
        if (serial) {
            comDir = std::make_unique<vexosim::TempDir>();
            qputenv("OVELTO_COM_DIR", QByteArray::fromStdString(comDir->path()));
            line = std::make_unique<vexosim::SerialLine>();
            line->add(unitModel, 0x21);
            // mid(3) drops "COM", so "COM62" gives 62.
            line->setComName(comDir->path(), address.mid(3).toInt(), true);
            port = address;
            unitAddress = "21";
        } else {
            server = std::make_unique<vexosim::TcpServer>(unitModel, address.toStdString());
        }

        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit(port, unitAddress);
        unit.connect(true);
        // The connect's last command gets no answer: it may arrive after the connect has returned.
        QVERIFY(unitModel->log().waitForLine("syst:verb 0", 5s));
        const std::size_t mark = unitModel->log().size();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // runLoad only starts once the file is open and the connect's commands are in the log.
        const bool loaded = runLoad(window, kind, &unit, &file);
        QVERIFY2(loaded, qPrintable(reports.statuses.join("|")));
        QCOMPARE(reports.statuses, successStatuses(kind));
        QCOMPARE(QByteArray::fromStdString(loader.flashed()), image);
        QCOMPARE(loader.flashCount(), 1);
        QCOMPARE(cardModel.relockCount(), 1);
        QCOMPARE(unitModel->restartCount(), 1);
        // For 719 the records the loader received become the expected records. For 712 and 718
        // they must equal the file's lines exactly, in order.
        if (kind == Card::C719)
            records = loader.records();
        else
            QCOMPARE(loader.records(), records);
        std::vector<std::string> all = unitModel->log().lines();
        std::vector<std::string> expectedLines = loadSequence(kind, records);
        if (serial) {
            // The reconnection addresses the unit on the line again.
            auto flash = std::find(expectedLines.begin(), expectedLines.end(),
                                   std::string("syst:crashflash ") + accessCode(kind));
            // On a serial line the reconnection re-addresses the unit, so "> 21" goes in directly
            // after the flash write command. For a 718, for example, "syst:crashflash 5823" is
            // then followed by "> 21" and then "syst:error?".
            expectedLines.insert(flash + 1, "> 21");
        }
        // long(mark) converts the size_t mark into an iterator offset. Only the commands sent
        // after the connect are compared.
        QCOMPARE(toQStringList(std::vector<std::string>(all.begin() + long(mark), all.end())),
                 toQStringList(expectedLines));

        // Progress: the lines sent before each line, then all of them.
        const int count = int(records.size());
        QList<int> expected;
        for (int i = 0; i <= count; ++i)
            expected << i;
        QCOMPARE(reports.softProgress, expected);
        // The load's progress dialog must be gone by the time the load returns.
        QVERIFY(window.findChildren<QProgressDialog*>().isEmpty());
        QVERIFY(unit.isConnected());
        // Since the line above requires a connection, this check requires that error checking is
        // on again after a load whose reconnection ran with it off.
        QVERIFY(!unit.isConnected() || checksErrors(unit));
    }

    // Each refusal stops the load with its text; nothing after the refusal reaches the card.
    void refusals_data()
    {
        using Setup = std::function<void(LoadChassis&)>;
        // The setup column holds a function that alters the chassis before any connection. status
        // is either the exact last status or, if it ends in '*', a prefix. notSent is either a
        // command that must never reach the card, "" to skip that check, or a command ending in
        // "#2" that must arrive exactly once.
        QTest::addColumn<int>("card");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("notSent");

        // For each refusal, notSent is the command that would come next in a successful load; for
        // the state refusals that is the unlock with the card's code.
        QTest::newRow("712 not locked")
            << int(Card::C712)
            << Setup([](LoadChassis& c) { c.loader.setState(vexosim::CpuLoader::State::Unlocked); })
            << "Bad state ...\n\n"
            << "syst:sec:code 7316";
        QTest::newRow("718 already received")
            << int(Card::C718)
            << Setup([](LoadChassis& c) { c.loader.setState(vexosim::CpuLoader::State::Received); })
            << "Bad state ...\n\n"
            << "syst:sec:code 5823";
        // With the CPU text of another card, the load stops after "syst:cpu ?", so the state query
        // that would follow never goes out.
        QTest::newRow("712 wrong card")
            << int(Card::C712) << Setup([](LoadChassis& c) { c.unit->setCpu("KX718"); })
            << "Incompatible Sofware ...\n\n"
            << "syst:sec:state ?";
        QTest::newRow("719 wrong card")
            << int(Card::C719) << Setup([](LoadChassis& c) { c.unit->setCpu("KX720"); })
            << "Incompatible Sofware ...\n\n"
            << "syst:sec:state ?";
        // The 712 refusal shows as "Bad state" and stops before "syst:loadcode". The 718 row for
        // the same setup, at the end of the table, instead reports the card's answer to the code.
        QTest::newRow("712 code refused")
            << int(Card::C712) << Setup([](LoadChassis& c) { c.loader.setRefuseCode(true); })
            << "Bad state ...\n\n"
            << "syst:loadcode";
        // With these error texts the state query following the unlock must not go out, so
        // "syst:sec:state ?" appears only once in the log.
        QTest::newRow("718 \"No error\"")
            << int(Card::C718) << Setup([](LoadChassis& c) { c.loader.setNoErrorText("No error"); })
            << "Bad state ...\n\n"
            << "syst:sec:state ?#2";
        QTest::newRow("719 \"NO ERROR\"")
            << int(Card::C719) << Setup([](LoadChassis& c) { c.loader.setNoErrorText("NO ERROR"); })
            << "Bad state ...\n\n"
            << "syst:sec:state ?#2";
        // A bad answer to a record stops the load before the flash write, so the crashflash
        // command with the card's code is never sent.
        QTest::newRow("718 no ok at line 3")
            << int(Card::C718) << Setup([](LoadChassis& c) { c.loader.setRecordAnswer(3, "checksum error"); })
            << "\nLoading error ! ...\n\n"
            << "syst:crashflash 5823";
        QTest::newRow("719 END at line 2")
            << int(Card::C719) << Setup([](LoadChassis& c) { c.loader.setRecordAnswer(2, "ok END"); })
            << "\nLoading error ! ...\n\n"
            << "syst:crashflash 6390";
        // The unit never comes back from its restart, so the reconnection gives up before the
        // command that follows a successful reconnection.
        QTest::newRow("718 never back")
            << int(Card::C718) << Setup([](LoadChassis& c) { c.loader.setRestartTime(1h); })
            << "Cannot reconnect Vexo after write attempt ... unknown status !!\n\n"
            << "tckp:ggd:djaw 2";
        // The 712 and 718 texts differ ("after crash" and "after write attempt"). notSent is empty
        // because the refusal comes at the very end, with nothing after it to miss.
        QTest::newRow("712 unknown state after restart")
            << int(Card::C712) << Setup([](LoadChassis& c) { c.loader.setStateAfterRestart("Boot 7"); })
            << "Bad state after crash ... unknown status !!\n\n"
            << "";
        QTest::newRow("718 unknown state after restart")
            << int(Card::C718) << Setup([](LoadChassis& c) { c.loader.setStateAfterRestart("Boot 7"); })
            << "Bad state after write attempt ... unknown status !!\n\n"
            << "";
        // The trailing '*' makes this a prefix check, because the status goes on with the card's
        // error answer.
        QTest::newRow("718 code refused")
            << int(Card::C718) << Setup([](LoadChassis& c) { c.loader.setRefuseCode(true); })
            << "error : syst:sec:code 5823 -> *"
            << "syst:err ?";
    }
    void refusals()
    {
        QFETCH(int, card);
        QFETCH(std::function<void(LoadChassis&)>, setup);
        QFETCH(QString, status);
        QFETCH(QString, notSent);
        const Card kind = Card(card);
        static int next = 110;
        const std::string host = "127.0.8." + std::to_string(next++);

        LoadChassis chassis(host, cpuText(kind));
        // The setup runs before the connect, so both the connect and the load see the changed
        // chassis.
        setup(chassis);
        const QByteArray image = programs::image(200, 7);
        const QString path = writeProgram(folders->home(), kind, image);
        QVERIFY(!path.isEmpty());

        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
        unit.connect(true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const bool loaded = runLoad(window, kind, &unit, &file);
        QVERIFY(!loaded);
        // chopped(1) removes the '*' before the prefix comparison.
        if (status.endsWith('*'))
            QVERIFY2(reports.last().startsWith(status.chopped(1)), qPrintable(reports.last()));
        else
            QCOMPARE(reports.last(), status);
        if (notSent.endsWith("#2")) {
            // Only the first of the state queries went out.
            std::vector<std::string> lines = chassis.unit->log().lines();
            // chopped(2) removes "#2". Exactly one copy of the query means that the load stopped
            // before sending it a second time.
            QCOMPARE(std::count(lines.begin(), lines.end(), notSent.chopped(2).toStdString()), 1L);
        } else if (!notSent.isEmpty()) {
            QVERIFY(!chassis.received(notSent.toStdString()));
        }
        QVERIFY(window.findChildren<QProgressDialog*>().isEmpty());
        QVERIFY(!unit.isConnected() || checksErrors(unit));
    }

    void loadErrorAfterThe712Lines()
    {
        LoadChassis chassis("127.0.8.140", cpuText(Card::C712));
        QList<QByteArray> lines = programs::hexLines(programs::image(100, 3));
        // Replaces the third line's last character with one it cannot already be ('0' becomes '1',
        // anything else becomes '0'), so that line's checksum no longer matches.
        lines[2][lines[2].size() - 1] = lines[2].endsWith('0') ? '1' : '0'; // a wrong checksum
        const QString path = folders->home() + "/program.h86";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(lines)));
        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", "127.0.8.140");
        unit.connect(true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!window.loadSoftware712(&unit, &file));
        // The status carries the card's own error answer. The check on the next line shows that
        // the flash write never followed it.
        QCOMPARE(reports.last(), QString("\nLoading error : -200,\"Execution error;checksum error\"\n\n"));
        QVERIFY(!chassis.received("syst:crashflash 7316"));
        QVERIFY(!unit.isConnected() || checksErrors(unit));
    }

    void fileAndUnitChecks()
    {
        LoadChassis chassis("127.0.8.141", cpuText(Card::C718));
        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", "127.0.8.141");
        unit.connect(true);
        // Everything sent after this mark must come from the four load calls below, and the last
        // check expects none.
        const std::size_t mark = chassis.markAfter(2);

        QFile missing(folders->home() + "/missing.hex");
        // The file is never opened. Together with the null file, each of these three calls must
        // report "Software file error" and nothing else.
        QVERIFY(!window.loadSoftware718(&unit, &missing));
        QVERIFY(!window.loadSoftware712(&unit, nullptr));
        QVERIFY(!window.loadSoftware719(&unit, &missing));
        QCOMPARE(reports.statuses, QStringList(3, "Software file error ...\n\n"));

        const QString path = folders->home() + "/program.h86";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines("abc"))));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A null unit is refused with its own text, even though the file is valid and open.
        QVERIFY(!window.loadSoftware712(nullptr, &file));
        QCOMPARE(reports.last(), QString("Cannot find VEXO' ...\n\n"));
        // None of the four refused calls sent anything to the card.
        QCOMPARE(chassis.linesSince(mark), std::vector<std::string>());
    }

    // A line must fit one read of 500 bytes (499 characters and its line end); a longer one fails the
    // file before anything is sent instead of going out in two pieces.
    void lineLengthAtTheReadLimit_data()
    {
        // 498 is the longest line that fits, and both 499 and 500 must fail the file.
        QTest::addColumn<int>("card");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("fits");
        QTest::newRow("718, 498") << int(Card::C718) << 498 << true;
        QTest::newRow("718, 499") << int(Card::C718) << 499 << false;
        QTest::newRow("718, 500") << int(Card::C718) << 500 << false;
        QTest::newRow("712, 498") << int(Card::C712) << 498 << true;
        QTest::newRow("712, 499") << int(Card::C712) << 499 << false;
        QTest::newRow("712, 500") << int(Card::C712) << 500 << false;
    }
    void lineLengthAtTheReadLimit()
    {
        QFETCH(int, card);
        QFETCH(int, length);
        QFETCH(bool, fits);
        static int next = 142;
        const std::string host = "127.0.8." + std::to_string(next++);
        const Card kind = Card(card);
        LoadChassis chassis(host, cpuText(kind));
        // The line has exactly length characters, for example ':' followed by 497 'A' for length
        // 498. It is no valid record.
        QByteArray longLine = ":" + QByteArray(length - 1, 'A');
        QList<QByteArray> lines = programs::hexLines("xyz");
        // Inserted as the second line, so one valid record goes before it.
        lines.insert(1, longLine);
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(lines)));

        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
        unit.connect(true);
        const std::size_t mark = chassis.markAfter(2);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const bool loaded = runLoad(window, kind, &unit, &file);
        // loaded is not checked in this branch, because the card rejects the broken record. What
        // matters is that the card received the line in one piece, as record 1.
        if (fits) {
            // Sent whole; the card takes it for a broken record.
            const std::vector<std::string> records = chassis.loader.records();
            QVERIFY(records.size() >= 2);
            QCOMPARE(records[1], longLine.toStdString());
            Q_UNUSED(loaded);
        } else {
            QVERIFY(!loaded);
            QCOMPARE(reports.statuses, QStringList{"Software file error ...\n\n"});
            // An overlong line fails the file before the first command is sent.
            QCOMPARE(chassis.linesSince(mark), std::vector<std::string>());
        }
    }

    void abortDuringTheLines_data()
    {
        QTest::addColumn<int>("card");
        QTest::newRow("712") << int(Card::C712);
        QTest::newRow("718") << int(Card::C718);
        QTest::newRow("719") << int(Card::C719);
    }
    void abortDuringTheLines()
    {
        QFETCH(int, card);
        static int next = 150;
        const std::string host = "127.0.8." + std::to_string(next++);
        const Card kind = Card(card);
        LoadChassis chassis(host, cpuText(kind));
        const QByteArray image = programs::image(2000, 11);
        // 2000 bytes gives enough lines for Abort to land in the middle of the record phase.
        const QString path = writeProgram(folders->home(), kind, image);
        QVERIFY(!path.isEmpty());
        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
        unit.connect(true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));

        // The script is prepared before runLoad because runLoad does not return until the load
        // ends. The check below expects Abort to be pressed while the dialog shows 10 lines sent.
        ModalScript script;
        script.progress(10);
        const bool loaded = runLoad(window, kind, &unit, &file);
        MODAL_SCRIPT_DONE(script);
        QVERIFY(!loaded);
        QCOMPARE(reports.last(), QString("\nAborted !\n\n"));
        QCOMPARE(reports.aborts, 1);
        // Stopped right after the line during which Abort was pressed (the dialog showed 10 lines
        // sent). A query makes sure the card has handled every line sent before it.
        unit.query("syst:cpu ?", false);
        // 10 lines sent plus the line in progress when Abort was pressed give 11 records.
        QCOMPARE(int(chassis.loader.records().size()), 11);
        QVERIFY(!chassis.received(std::string("syst:crashflash ") + accessCode(kind)));
        // An aborted load sends no flash write and leaves the card unlocked.
        QCOMPARE(chassis.loader.state(), vexosim::CpuLoader::State::Unlocked);
        QVERIFY(!unit.isConnected() || checksErrors(unit));
    }

    // Abort pressed once the lines are in, before the flash write: the card restarts all the same,
    // so the load reconnects and relocks it.
    void abortBeforeTheFlashWrite_data()
    {
        QTest::addColumn<int>("card");
        QTest::newRow("712") << int(Card::C712);
        QTest::newRow("718") << int(Card::C718);
    }
    void abortBeforeTheFlashWrite()
    {
        QFETCH(int, card);
        static int next = 155;
        const std::string host = "127.0.8." + std::to_string(next++);
        const Card kind = Card(card);
        LoadChassis chassis(host, cpuText(kind));
        const QByteArray image = programs::image(300, 5);
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines(image))));
        TestWindow window;
        Reports reports(window);
        // Cancels every progress dialog at the "Writing Flash" status, that is, after the last
        // line and before the flash write.
        connect(&window, &Vexoload::statusChanged, &window, [&window](const QString& text) {
            if (!text.contains("Writing Flash")) return;
            for (QProgressDialog* dialog : window.findChildren<QProgressDialog*>())
                dialog->cancel();
        });
        ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
        unit.connect(true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The load must still succeed, with the image flashed and the card relocked, and the Abort
        // must not be counted.
        const bool loaded = runLoad(window, kind, &unit, &file);
        QVERIFY2(loaded, qPrintable(reports.statuses.join("|")));
        QCOMPARE(chassis.flashed(), image);
        QCOMPARE(chassis.card.relockCount(), 1);
        QCOMPARE(reports.aborts, 0);
    }

    void abortDuringTheReconnection()
    {
        LoadChassis chassis("127.0.8.157", cpuText(Card::C718));
        // The unit never comes back, so only the Abort can end the reconnection early.
        chassis.loader.setRestartTime(1h);
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines("abc"))));
        TestWindow window;
        Reports reports(window);
        connect(&window, &Vexoload::statusChanged, &window, [&window](const QString& text) {
            if (!text.contains("Writing Flash")) return;
            // The cancel fires only if the event loop runs during the reconnection. If the load
            // blocked without running it, the timer could not fire before the load returned.
            QTimer::singleShot(200, &window, [&window] {
                for (QProgressDialog* dialog : window.findChildren<QProgressDialog*>())
                    dialog->cancel();
            });
        });
        ovelto::QOvInterface unit("TCP", "127.0.8.157");
        unit.connect(true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!window.loadSoftware718(&unit, &file));
        // With the cancel firing at about 200 ms, the load must return within 1200 ms.
        QVERIFY(clock.elapsed() < 1200); // well before the 1500 ms deadline
        QCOMPARE(reports.last(),
                 QString("Cannot reconnect Vexo after write attempt ... unknown status !!\n\n"));
    }

    // A program that ends before its end record: every line goes once, the card's state decides.
    void fileWithoutEndRecord()
    {
        LoadChassis chassis("127.0.8.158", cpuText(Card::C718));
        QList<QByteArray> lines = programs::hexLines(programs::image(64, 9));
        // Drops the last line, which the test takes to be the end record.
        lines.removeLast();
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(lines)));
        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", "127.0.8.158");
        unit.connect(true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!window.loadSoftware718(&unit, &file));
        // Every line still went to the card exactly once. The card, having seen no end record,
        // then reports a loading error.
        QCOMPARE(chassis.loader.records(), programs::toStd(lines));
        QCOMPARE(reports.last(), QString("\nLoading error ! ...\n\n"));
    }

    // Lines after the end record stay unsent.
    void linesAfterTheEndRecord()
    {
        LoadChassis chassis("127.0.8.159", cpuText(Card::C712));
        const QByteArray image = programs::image(64, 13);
        QList<QByteArray> lines = programs::hexLines(image);
        // The expected records are taken before the extra record is appended, so they cover only
        // the lines up to and including the end record.
        const std::vector<std::string> sent = programs::toStd(lines);
        lines << programs::record(0, 0x100, "trailing");
        const QString path = folders->home() + "/program.h86";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(lines)));
        TestWindow window;
        ovelto::QOvInterface unit("TCP", "127.0.8.159");
        unit.connect(true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(window.loadSoftware712(&unit, &file));
        QCOMPARE(chassis.loader.records(), sent);
        // The load succeeds, and the flash holds exactly the image, so the trailing record never
        // reached the card.
        QCOMPARE(chassis.flashed(), image);
    }

    // The names the SSH loads would hand to SCP, the remote shell or an SCPI command are refused
    // before anything of the file is copied or sent: a 719's remote name from the card, a 720's
    // program file name.
    void unsafeSshNamesRefused_data()
    {
        // For 719, name is the card's answer to the file-name query and is given to the loader.
        // For 720, name is the name of the program file itself.
        QTest::addColumn<bool>("card720");
        QTest::addColumn<QString>("name"); // the card's file-name answer, or the program file's name
        QTest::addColumn<QString>("status");
        const QString remote = "Remote file name refused : \"";
        const QString program = "Program file name refused : \"";
        QTest::newRow("719 empty") << false << "\"\"" << remote + "\"";
        QTest::newRow("719 with a folder") << false << "\"cards/vexo.bin\"" << remote + "cards/vexo.bin\"";
        QTest::newRow("719 leading out") << false << "../vexo.bin" << remote + "../vexo.bin\"";
        QTest::newRow("719 absolute") << false << "/tmp/vexo.bin" << remote + "/tmp/vexo.bin\"";
        QTest::newRow("719 an option") << false << "\"-rf\"" << remote + "-rf\"";
        // A 720 status shows the name without ".bin", so "vexo;*rst.bin" is reported as vexo;*rst.
        // For 719 the answer's surrounding double quotes are dropped, so "\"-rf\"" becomes -rf.
        QTest::newRow("720 command separator") << true << "vexo;*rst.bin" << program + "vexo;*rst\"";
        QTest::newRow("720 double quote") << true << "vexo\"x.bin" << program + "vexo\"x\"";
        QTest::newRow("720 control character") << true << "vexo\x01x.bin" << program + "vexo\x01x\"";
        QTest::newRow("720 line feed") << true << "vexo\nsyst:reboot.bin" << program + "vexo\nsyst:reboot\"";
        QTest::newRow("720 no base name") << true << ".bin" << program + "\"";
    }
    void unsafeSshNamesRefused()
    {
        QFETCH(bool, card720);
        QFETCH(QString, name);
        QFETCH(QString, status);
        static int next = 1;
        const std::string host = "127.0.17." + std::to_string(next++);
        LoadChassis chassis(host, card720 ? "KX720" : "KX719-2");
        // Only the 719 load asks the card for a remote file name.
        if (!card720) chassis.loader.setRemoteFileAnswer(name.toStdString());
        // For 720 the tested name is the file's own name plus ".bin". The 719 file has a fixed,
        // harmless name.
        const QString path = folders->home() + "/" + (card720 ? name : QString("vexo719.bin"));
        QVERIFY(TestFolders::writeAll(path, programs::image(300, 2)));

        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
        unit.connect(true);
        QVERIFY(chassis.unit->log().waitForLine("syst:verb 0", 5s));
        const std::size_t mark = chassis.unit->log().size();
        // The file is handed over unopened. Both load methods are expected to refuse before any
        // copy.
        QFile file(path);
        const bool loaded =
            card720 ? window.loadSoftware720(&unit, &file) : window.load719softwareSSH(&unit, &file);
        QVERIFY(!loaded);
        QVERIFY2(reports.last().startsWith(status), qPrintable(reports.last()));
        QVERIFY(reports.last().endsWith("\n\n"));
        if (card720) {
            // Not one command reached the card.
            QCOMPARE(reports.statuses.size(), 1);
            QCOMPARE(chassis.linesSince(mark), std::vector<std::string>());
        } else {
            // Refused right after the card named the file: no copy, no flash write.
            QCOMPARE(chassis.linesSince(mark).back(), std::string("syst:sec:fname -2847 ?"));
            // The refusal follows the file-name query, and by then three statuses have been
            // reported.
            QCOMPARE(reports.statuses.size(), 3);
        }
        // Neither refusal may lead to a flash write.
        QVERIFY(chassis.flashed().isEmpty());
        QVERIFY(window.findChildren<QProgressDialog*>().isEmpty());
    }

    // The load's dialog: 500 wide, as high as its label's lines need, and the label shows texts as
    // they are (units' answers are no markup).
    void loadDialogShowsItsWholeLabel()
    {
        LoadChassis chassis("127.0.17.20", cpuText(Card::C718));
        const QString path = writeProgram(folders->home(), Card::C718, programs::image(400, 3));
        TestWindow window;
        ovelto::QOvInterface unit("TCP", "127.0.17.20");
        unit.connect(true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        int checked = 0;
        // Looked at once the dialog has taken the text (its connection comes first).
        OnShow shown("QProgressDialog", [&](QWidget* shownDialog) {
            auto* dialog = static_cast<QProgressDialog*>(shownDialog);
            // The dialog is the connection's context, so the connection goes away when the dialog
            // is destroyed.
            connect(&window, &Vexoload::statusChanged, dialog, [&, dialog](const QString& text) {
                if (!text.startsWith("Vexo state is OK !")) return;
                auto* label = dialog->findChild<QLabel*>();
                QVERIFY(label);
                QCOMPARE(label->text(), text);
                // Plain text format keeps a unit's answer containing '<' from being read as
                // markup.
                QCOMPARE(label->textFormat(), Qt::PlainText);
                QCOMPARE(dialog->width(), 500);
                // The label must be as high as its size hint asks and must end within the dialog,
                // so no line of the text is cut off.
                QVERIFY2(label->height() >= label->sizeHint().height(),
                         qPrintable(QString("label %1 high, needs %2")
                                        .arg(label->height())
                                        .arg(label->sizeHint().height())));
                QVERIFY(label->geometry().bottom() <= dialog->height());
                ++checked;
            });
        });
        QVERIFY(window.loadSoftware718(&unit, &file));
        QCOMPARE(checked, 1);
    }

    // The bars skip paints during the lines, never positions: once the lines are in, the overall
    // bar shows the last one, and the dialog's bar paints again.
    void progressBarsEndOnTheLastPosition()
    {
        LoadChassis chassis("127.0.17.21", cpuText(Card::C718));
        // 48000 bytes gives thousands of lines, so the bars skip paints during the record phase.
        const QList<QByteArray> lines = programs::hexLines(programs::image(48000, 12));
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(lines)));
        const int lineCount = int(lines.size());
        TestWindow window;
        window.show();
        // The overall bar's maximum is set to the line count before the load, so the final value
        // can be compared with it.
        emit window.maxProgress(lineCount);
        ovelto::QOvInterface unit("TCP", "127.0.17.21");
        unit.connect(true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        int checked = 0;
        OnShow shown("QProgressDialog", [&](QWidget* shownDialog) {
            auto* dialog = static_cast<QProgressDialog*>(shownDialog);
            connect(&window, &Vexoload::statusChanged, dialog, [&, dialog](const QString& text) {
                // Checks run at "Flash written !", after the record phase and the reconnection.
                if (text != "Flash written !\n\n") return;
                auto* bar = dialog->findChild<QProgressBar*>();
                QVERIFY(bar);
                // (At its maximum the dialog resets its bar.)
                QCOMPARE(bar->value(), -1);
                QVERIFY(bar->updatesEnabled());
                // The overall bar has had its frame: the reconnection ran the event loop.
                QCOMPARE(window.ui->progressBar->value(), lineCount);
                ++checked;
            });
        });
        QVERIFY(window.loadSoftware718(&unit, &file));
        QCOMPARE(checked, 1);
        // The overall bar keeps the last position after the load has returned.
        QCOMPARE(window.ui->progressBar->value(), lineCount);
    }

private:
    // Created in init and destroyed in cleanup. home() is the folder where each test writes its
    // program files.
    std::unique_ptr<TestFolders> folders;
};

// Makes TestVexoloadLoads the test program's entry point, under the Vexoload program.
OVELTO_QT_TEST_MAIN(TestVexoloadLoads, ovelto::Program::Vexoload, "Vexoload")
#include "test_loads.moc"
