// Modules reached over USB through the stand-in VISA library (its variables set by CTest): the
// module's change of identity when it enters and leaves its loader, Boot to Loader, and START with
// the connection following the module (127.0.13.60 to .69).
#include "flowtest.h"

#include "modalscript.h"
#include "simusb.h"
#include "standin_control.h"
#include "testenvironment.h"

#include "exceptions.h"


using ovelto::test::VisaResource;
using ovelto::test::VisaStandIn;

namespace {

// The stand-in's resource file follows the bus.
struct UsbBench {
    // Declared before bus on purpose: members are initialised in declaration order, so standIn
    // already exists when bus is built and its callback can reach standIn through the captured
    // this.
    VisaStandIn standIn;
    // The callback turns each listing it receives into name and endpoint resources and replaces
    // the whole set, so a name that leaves the bus also leaves the VISA resources.
    vexosim::UsbBus bus{[this](const vexosim::UsbBus::Listing& names) {
        std::vector<VisaResource> resources;
        for (const auto& [name, endpoint] : names)
            resources.push_back({name, endpoint});
        standIn.setResources(resources);
    }};
};

// Builds the application-mode resource name from a serial; for example, "SN60" gives
// "USB0::0x3C5E::0x0101::SN60::INSTR".
QString applicationName(const char* serial)
{
    return QString("USB0::0x3C5E::0x0101::%1::INSTR").arg(serial);
}

} // namespace

class TestSlotloadUsb : public QObject {
    Q_OBJECT

private:
    // Created in init and reset in cleanup, so connection settings seeded by one test never reach
    // the next test.
    std::unique_ptr<SlotloadFolders> folders;

    // Seeds the VISA port and resource name, then has the connection widget use the settings
    // before searching; the search is expected to open no dialog.
    void search(TestWindow& window, const QString& resource, const QString& model)
    {
        folders->seedConnection("port", "VISA");
        folders->seedConnection("visaName", resource);
        window.ui->connection->setUseSettings(true);
        window.ui->lineEdit_moduleName->setText(model);
        ModalScript script;
        window.ui->pushButton_search->click();
        MODAL_SCRIPT_DONE(script);
    }

private slots:
    void init() { folders = std::make_unique<SlotloadFolders>(); }
    void cleanup() { folders.reset(); }

    void moduleChangesItsIdentityInItsLoader()
    {
        UsbBench bench;
        vexosim::UsbModule module(bench.bus, "127.0.13.60", 4281, applicationName("SN60").toStdString());
        // With this vendor, the loader name keeps the serial and changes the vendor and product
        // fields, as the check on the next line shows.
        module.setLoaderVendor("0x0483");
        QCOMPARE(QString::fromStdString(module.loaderName()), QString("USB0::0x0483::0x012C::SN60::INSTR"));

        ovelto::QOvInterface application("VISA", applicationName("SN60"));
        application.connect(true);
        // The second field of the answer is the number passed to UsbModule (4281); the loader
        // answers 300 instead.
        QCOMPARE(application.query("i:l?", false), QString("1,4281"));
        application.send("i1", true);
        // Errors are not checked from here on, because the module leaves the bus right after the
        // boot command, as the next two waits show.
        application.setCheckErrors(false);
        application.send("z:boot 7316", false);
        QVERIFY(module.unit().log().waitForLine("z:boot 7316", 5s));
        QVERIFY(module.unit().waitDropped(5s));
        // While the module is in its loader, it is listed only under the loader name, at the same
        // address on port 5025.
        QCOMPARE(bench.bus.listing(),
                 (vexosim::UsbBus::Listing{{"USB0::0x0483::0x012C::SN60::INSTR", "127.0.13.60:5025"}}));
        // The application connection opened earlier can no longer query the module.
        QVERIFY_THROWS_EXCEPTION(ovelto::ovCommExcept, application.query("*idn ?", false));

        QVERIFY(module.unit().waitUntilBack(5s));
        ovelto::QOvInterface loader("VISA", "USB0::0x0483::0x012C::SN60::INSTR");
        loader.connect(true);
        QCOMPARE(loader.query("i:l?", false), QString("1,300"));
        QVERIFY(loader.query("i1;*idn ?", false).startsWith("300 LOADER"));
        loader.setCheckErrors(false);
        // "z:noboot" takes the module out of its loader, after which it is listed again under its
        // application name.
        loader.send("z:noboot", false);
        QVERIFY(module.unit().log().waitForLine("z:noboot", 5s));
        QVERIFY(module.unit().waitDropped(5s));
        QCOMPARE(QString::fromStdString(module.listedName()), applicationName("SN60"));
        QVERIFY(module.unit().waitUntilBack(5s));
        ovelto::QOvInterface back("VISA", applicationName("SN60"));
        back.connect(true);
        QCOMPARE(back.query("i:l?", false), QString("1,4281"));
    }

    void bootsToTheLoaderOverUsb()
    {
        // Boot to Loader connects once, a fixed pause after the boot: at the real timings the
        // module's 200 ms away fit well within the 500 ms pause, also on a loaded machine.
        RUN_AT_WAIT_SCALE(nullptr);
        UsbBench bench;
        vexosim::UsbModule module(bench.bus, "127.0.13.61", 512, applicationName("SN61").toStdString());
        // The re-enumeration delay of 200 ms is the time away that the comment above measures
        // against the pause.
        module.setReenumerationDelay(200ms);
        TestWindow window;
        search(window, applicationName("SN61"), "512");
        QCOMPARE(window.rowCount(), 1);
        // After a search over a VISA USB resource, usbLink is set and Boot to Loader is shown and
        // enabled.
        QVERIFY(window.usbLink);
        QVERIFY(!window.ui->bootToLoader->isHidden());
        QVERIFY(window.ui->bootToLoader->isEnabled());
        Reports reports(window);
        window.ui->bootToLoader->click();
        QCOMPARE(window.rowStatus(0), QString("Loader mode"));
        QCOMPARE(window.rowMode(0), QString("Loader"));
        QVERIFY(module.module()->state().inLoader);
        // The report names the loader resource built from the module's own vendor with product
        // 0x012C.
        QVERIFY2(reports.all().contains("Changing system mode ...\n\nChanging connection to :\nUSB0::0x3C5E::"
                                        "0x012C::SN61::INSTR\nConnection successful\n\nSystem in loader mode "
                                        "!\n\n"),
                 qPrintable(reports.all()));
        // The row keeps the application name as its address after the boot.
        QCOMPARE(window.rowAddress(0), applicationName("SN61"));
    }

    // Boot to Loader tries the loader's identity once, with the module's own vendor.
    void bootFailsWhenTheLoaderTakesTheOtherVendor()
    {
        UsbBench bench;
        vexosim::UsbModule module(bench.bus, "127.0.13.62", 512, applicationName("SN62").toStdString());
        module.setLoaderVendor("0x0483");
        TestWindow window;
        search(window, applicationName("SN62"), "512");
        Reports reports(window);
        window.ui->bootToLoader->click();
        // The status is compared exactly as written, including its two spaces.
        QCOMPARE(window.rowStatus(0), QString("Boot to loader  failed !"));
        // Exactly one open of a loader name (product 0x012C) means the other vendor was never
        // tried.
        QCOMPARE(toQStringList(bench.standIn.calls("viOpen")).filter("0x012C").size(), 1);
    }

    // The module's own resource has three fields: it is booted, the connection stays as it was.
    void bootsWithoutFollowingAShortResource()
    {
        UsbBench bench;
        // A resource with only three fields, from which no loader name can be built.
        vexosim::UsbModule module(bench.bus, "127.0.13.63", 512, "USB0::0x3C5E::SN63");
        TestWindow window;
        // usbLink is set by hand because this test does no search.
        window.usbLink = true;
        Reports reports(window);
        ovelto::QOvInterface unit("VISA", "USB0::0x3C5E::SN63");
        unit.connect(true);
        QVERIFY(window.bootModuleToLoader(&unit, 1));
        // The unit's address is unchanged, so the connection did not follow the module.
        QCOMPARE(QString(unit.address()), QString("USB0::0x3C5E::SN63"));
        QCOMPARE(reports.statuses,
                 (QStringList{"Changing system mode ...\n", "System in loader mode !\n\n"}));
        QVERIFY(module.unit().log().waitForLine("z:boot 7316", 5s));
        QVERIFY(module.module()->state().inLoader);
    }

    // START follows the module to its loader, trying the two vendors in turn, and back.
    void programsOverUsb_data()
    {
        // Each row gives the vendor the loader takes and the resources START is expected to switch
        // to, in order.
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QStringList>("switches");
        QTest::newRow("loader keeps the vendor")
            << "0x3C5E" << QStringList{"USB0::0x3C5E::0x012C::SN64::INSTR"};
        QTest::newRow("loader of the other vendor")
            << "0x0483"
            << QStringList{"USB0::0x3C5E::0x012C::SN64::INSTR", "USB0::0x0483::0x012C::SN64::INSTR"};
    }

    void programsOverUsb()
    {
        QFETCH(QString, vendor);
        QFETCH(QStringList, switches);
        UsbBench bench;
        vexosim::UsbModule module(bench.bus, "127.0.13.64", 512, applicationName("SN64").toStdString());
        module.setLoaderVendor(vendor.toStdString());
        module.setReenumerationDelay(1000ms);
        module.module()->update([](vexosim::SimModule::State& s) { s.cpuType = "2"; });
        // The image is kept so it can be compared byte for byte with what the loader flashed.
        const std::string image = programBytes(90);
        writeHexFile(folders->work() + "/KX512.hex", image);
        TestWindow window;
        search(window, applicationName("SN64"), "512");
        window.ui->lineEdit_h86->setText(folders->work() + "/KX512.hex");
        // The compatibility check has to pass first, because START is called directly here rather
        // than through its button.
        QVERIFY(window.checkCompatibility());
        Reports reports(window);
        ModalScript script;
        script.progress();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        QVERIFY2(window.rowStatus(0) == "Updated", qPrintable(reports.all()));
        QCOMPARE(QByteArray::fromStdString(module.loader()->flashed()), QByteArray::fromStdString(image));
        QVERIFY(!module.module()->state().inLoader);
        QStringList changes;
        // Takes the resource line out of each connection change: for "\nChanging connection to
        // :\nUSB0::…\n", section 0 is empty, 1 is the heading and 2 is the resource.
        for (const QString& status : reports.statuses)
            if (status.startsWith("\nChanging connection to :\n")) changes << status.section('\n', 2, 2);
        QCOMPARE(changes, switches);
        QVERIFY(reports.statuses.contains("\nRestoring connection to :\n" + applicationName("SN64") + "\n"));
        // Exactly two successes in both rows, even though the second row tries two loader names.
        QCOMPARE(reports.statuses.count("Connection successful\n\n"), 2);
        // No unit is left to power-cycle after a successful run.
        QVERIFY(reports.restart.isEmpty());
    }

    // A loader that never shows up: eleven attempts with the vendors alternating, then the failure,
    // and the loader's address to power-cycle.
    void givesUpOnALoaderThatNeverShowsUp()
    {
        UsbBench bench;
        vexosim::UsbModule module(bench.bus, "127.0.13.65", 512, applicationName("SN65").toStdString());
        // A delay of nullopt means the module never comes back as a loader.
        module.setReenumerationDelay(std::nullopt);
        module.module()->update([](vexosim::SimModule::State& s) { s.cpuType = "2"; });
        writeHexFile(folders->work() + "/KX512.hex", programBytes(30));
        TestWindow window;
        search(window, applicationName("SN65"), "512");
        window.ui->lineEdit_h86->setText(folders->work() + "/KX512.hex");
        QVERIFY(window.checkCompatibility());
        // The log is cleared after the search, so the viOpen count below covers only START.
        bench.standIn.clearLog();
        Reports reports(window);
        ModalScript script;
        // A progress dialog, then the message box that lists the units to power-cycle.
        script.progress().messageBox();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);

        QStringList expected;
        // Even attempts use 0x3C5E and odd attempts use 0x0483: attempts 0 to 10 give six names of
        // the first vendor and five of the second, ending with 0x3C5E.
        for (int attempt = 0; attempt < 11; ++attempt)
            expected << QString("USB0::%1::0x012C::SN65::INSTR").arg(attempt % 2 ? "0x0483" : "0x3C5E");
        QStringList changes;
        for (const QString& status : reports.statuses)
            if (status.startsWith("\nChanging connection to :\n")) changes << status.section('\n', 2, 2);
        QCOMPARE(changes, expected);
        QCOMPARE(toQStringList(bench.standIn.calls("viOpen")).filter("0x012C").size(), 11);
        // value(0) gives an empty string when no such status exists, which then fails the
        // startsWith check instead of reading past the list.
        const QString failure = reports.statuses.filter("\nLoading failed :\n").value(0);
        QVERIFY2(failure.startsWith("\nLoading failed :\n") && failure.endsWith("\n\n"),
                 qPrintable(reports.all()));
        QCOMPARE(window.rowStatus(0), QString("Loading failed !"));
        // The unit to restart is listed under its loader name with vendor 0x3C5E, which is also
        // the last name tried.
        QCOMPARE(reports.restart, QStringList{"USB0::0x3C5E::0x012C::SN65::INSTR"});
        QCOMPARE(
            script.windows().last().text,
            QString("Some modules are in bad state !\nYou must shut down and turn on the following units "
                    ":\n - USB0::0x3C5E::0x012C::SN65::INSTR\n"));
    }
};

OVELTO_QT_TEST_MAIN(TestSlotloadUsb, ovelto::Program::Slotload, "Slotload")
#include "test_usb.moc"
