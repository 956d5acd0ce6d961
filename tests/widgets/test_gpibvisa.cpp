// The GPIB and VISA explorers through the stand-in NI-488.2 and VISA libraries, with units of the
// simulated chassis behind them.
#include "connectwidget.h"

#include "modalscript.h"
#include "testenvironment.h"

#include <simchassis.h>
#include <standin.h>
#include <standin_control.h>

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Looks a widget up by object name inside the ConnectWidget; the tests use the result without a
// null check, so each name passed must match a child object name in the widget.
template <typename T> T* child(const ConnectWidget& widget, const char* name)
{
    return findNamed<T>(widget, name);
}

// Compared word for word with the warning shown when the VISA search finds nothing.
const QString notFoundText = QStringLiteral(
    "Insufficient location information or the requested device or resource is not present in the system.");

// The range and the push-button texts of each progress dialog as it is shown.
class ProgressLook : public QObject {
public:
    // The filter is installed on the application, so events of every object pass through
    // eventFilter while a ProgressLook lives; it must be created before the search starts and
    // records nothing after it is destroyed.
    ProgressLook() { qApp->installEventFilter(this); }
    ~ProgressLook() override { qApp->removeEventFilter(this); }

    // One entry per progress dialog shown, holding the texts of all its push buttons at that
    // moment.
    QList<QStringList> buttons;
    // One (minimum, maximum) pair per progress dialog shown; a range of 0 to 0 makes a
    // QProgressDialog show a busy indicator rather than a percentage.
    QList<QPair<int, int>> ranges;

protected:
    // Records only Show events of progress dialogs and returns the base result, so no event is
    // consumed and the dialog behaves as without the filter.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QProgressDialog*>(watched);
        if (dialog && event->type() == QEvent::Show) {
            QStringList texts;
            for (const QPushButton* button : dialog->findChildren<QPushButton*>())
                texts << button->text();
            buttons << texts;
            ranges << qMakePair(dialog->minimum(), dialog->maximum());
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestGpibVisaExplorers : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function, so every test starts with empty library logs, no attached
    // units and no listed resources.
    void init()
    {
        ovelto::setProgram(ovelto::Program::Vexoload);
        ni = std::make_unique<StandIn>();
        visa = std::make_unique<ovelto::test::VisaStandIn>();
    }
    // Runs after each test function and destroys the servers started by serve() and both library
    // objects.
    void cleanup()
    {
        servers.clear();
        ni.reset();
        visa.reset();
    }

    void gpibNiSingleModeSetsAddress();
    void gpibAgilentNetworkModeFillsList();
    void gpibAbortOffersNothing();
    void gpibNothingFoundWarns();
    void visaSingleResourceInEveryMode();
    void visaNothingMatchingShowsLibraryText();
    void visaProgressIsBusyWithBlankButton();

private:
    // A unit of the simulated chassis on its own loopback address, at an NI board and address.
    int serve(const char* ip)
    {
        auto unit = std::make_shared<vexosim::Unit>("712", "2.10");
        // The server is given port 0, and the port it actually listens on is read back and
        // returned, so callers can attach it or build an "ip:port" endpoint.
        servers.push_back(std::make_unique<vexosim::TcpServer>(unit, ip, 0));
        return servers.back()->port();
    }
    void setGpib(ConnectWidget& widget, const QString& type, const QString& name)
    {
        widget.setGPIB();
        auto* typeBox = child<QComboBox>(widget, "comboBox_gpibType");
        // The GPIB type is chosen by its visible text; if the text is not in the box, findText
        // gives -1 and the box is left with no current item.
        typeBox->setCurrentIndex(typeBox->findText(type));
        child<QLineEdit>(widget, "lineEdit_gpibName")->setText(name);
    }

    std::unique_ptr<StandIn> ni;
    std::unique_ptr<ovelto::test::VisaStandIn> visa;
    std::vector<std::unique_ptr<vexosim::TcpServer>> servers;
};

void TestGpibVisaExplorers::gpibNiSingleModeSetsAddress()
{
    // Board 0 gets units at addresses 5 and 12; only these two are expected in the list below.
    ni->attach(0, 5, "127.0.7.21", serve("127.0.7.21"));
    ni->attach(0, 12, "127.0.7.22", serve("127.0.7.22"));
    ni->attach(1, 7, "127.0.7.22", servers.back()->port()); // another board: not probed
    ConnectWidget widget;
    widget.setUseSettings(false);
    // The name carries blanks on both sides; the log check below expects board 0 to be opened all
    // the same.
    setGpib(widget, QStringLiteral("NI"), QStringLiteral(" GPIB0 "));

    ModalScript script;
    script.progress().foundUnit(QStringLiteral("12"));
    widget.searchGpibNetwork();
    MODAL_SCRIPT_DONE(script);

    QCOMPARE(script.windows().at(0).text, QStringLiteral("Searching connected _items..."));
    // The second window lists every address found, one per line, and the script picks "12" from
    // it.
    QCOMPARE(script.windows().at(1).text, QStringLiteral("5\n12"));
    QCOMPARE(child<QSpinBox>(widget, "spinBox_gpibAddress")->value(), 12);
    QCOMPARE(widget.address(), QStringLiteral("12"));
    QVERIFY(child<QPushButton>(widget, "pushButton_searchGpib")->isEnabled());
    // The NI board was asked for, and every address from 1 to 30.
    const QString calls = QString::fromStdString(ni->log());
    QVERIFY(calls.contains(QStringLiteral("ibdev(0,")));
    // Either log form counts as proof that address 30, the last one, was probed.
    QVERIFY(calls.contains(QStringLiteral("ibpad(32,30)")) || calls.contains(QStringLiteral(",30,")));
}

void TestGpibVisaExplorers::gpibAgilentNetworkModeFillsList()
{
    const int port = serve("127.0.7.23");
    const std::string endpoint = "127.0.7.23:" + std::to_string(port);
    visa->setResources(
        {{"GPIB0::3::INSTR", endpoint}, {"GPIB0::30::INSTR", endpoint}, {"GPIB1::4::INSTR", endpoint}});
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setNetworkMode(true);
    setGpib(widget, QStringLiteral("Agilent"), QStringLiteral("GPIB0"));

    ModalScript script;
    // Only the two GPIB0 resources are expected in the result; GPIB1::4 is left out.
    script.progress().foundUnits({}, true);
    widget.searchGpibNetwork();
    MODAL_SCRIPT_DONE(script);

    QCOMPARE(script.windows().at(1).text, QStringLiteral("3\n30"));
    QCOMPARE(child<QLineEdit>(widget, "lineEdit_gpibNetwork")->text(), QStringLiteral("3 ; 30"));
    // The network field joins the chosen addresses with " ; ", while addresses() gives each one as
    // two digits, so 3 becomes "03".
    QCOMPARE(widget.addresses(), (QStringList{"03", "30"}));
    // The Agilent type reaches the library through GPIB-through-VISA resource names.
    QVERIFY(!visa->calls("viOpen").empty());
    QVERIFY(
        QString::fromStdString(visa->calls("viOpen").front()).startsWith(QStringLiteral("GPIB0::1::INSTR")));
}

void TestGpibVisaExplorers::gpibAbortOffersNothing()
{
    ni->attach(0, 2, "127.0.7.24", serve("127.0.7.24"));
    ConnectWidget widget;
    widget.setUseSettings(false);
    setGpib(widget, QStringLiteral("NI"), QStringLiteral("GPIB0"));

    ModalScript script;
    // The search ends at the progress dialog, so no list window follows and the spin box keeps 5.
    script.progress(6);
    widget.searchGpibNetwork();
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(script.windows().size(), 1);
    QCOMPARE(child<QSpinBox>(widget, "spinBox_gpibAddress")->value(), 5);
    QVERIFY(child<QPushButton>(widget, "pushButton_searchGpib")->isEnabled());
}

void TestGpibVisaExplorers::gpibNothingFoundWarns()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    setGpib(widget, QStringLiteral("NI"), QStringLiteral("GPIB0"));
    // A board with no unit attached, so every address probe finds nothing.
    ni->addBoard(0);

    ModalScript script;
    script.progress().messageBox();
    widget.searchGpibNetwork();
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(script.windows().at(1).title, QStringLiteral("GPIB Port Explorer"));
    QCOMPARE(script.windows().at(1).text, QStringLiteral("No unit connected !"));
}

void TestGpibVisaExplorers::visaSingleResourceInEveryMode()
{
    const std::string endpoint = "127.0.7.25:" + std::to_string(serve("127.0.7.25"));
    visa->setResources({{"GPIB0::5::INSTR", endpoint}, {"TCPIP0::127.0.7.25::INSTR", endpoint}});
    // Both modes run against a fresh widget; in each, the name typed beforehand ("old") must be
    // replaced by the chosen resource.
    for (bool networkMode : {false, true}) {
        ConnectWidget widget;
        widget.setUseSettings(false);
        widget.setNetworkMode(networkMode);
        widget.setVisa();
        child<QLineEdit>(widget, "lineEdit_visaName")->setText(QStringLiteral("old"));

        ModalScript script;
        script.progress().foundUnit(QStringLiteral("TCPIP0::127.0.7.25::INSTR"));
        widget.searchVisaNetwork();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.windows().at(0).text, QStringLiteral("Searching VISA resources..."));
        QCOMPARE(script.windows().at(1).className, QStringLiteral("FoundsUnitsComboBox"));
        QCOMPARE(script.windows().at(1).text, QStringLiteral("GPIB0::5::INSTR\nTCPIP0::127.0.7.25::INSTR"));
        QCOMPARE(widget.address(), QStringLiteral("TCPIP0::127.0.7.25::INSTR"));
        QCOMPARE(widget.addresses(), QStringList{"TCPIP0::127.0.7.25::INSTR"});
        QVERIFY(child<QPushButton>(widget, "pushButton_searchVisa")->isEnabled());
    }
    // The first search asks the library for every resource matching "?*INSTR", and the log shows
    // it reported two.
    QCOMPARE(visa->calls("viFindRsrc").front(), std::string("?*INSTR count=2"));
}

void TestGpibVisaExplorers::visaNothingMatchingShowsLibraryText()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    // No resources are set, so the library finds none and its own not-found text reaches the
    // warning.
    widget.setVisa();

    ModalScript script;
    script.progress().messageBox();
    widget.searchVisaNetwork();
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(script.windows().at(1).title, QStringLiteral("VISA Port Explorer"));
    QCOMPARE(script.windows().at(1).text, notFoundText);
    // Exactly two windows, the progress dialog and the warning, with no list window between them.
    QCOMPARE(script.windows().size(), 2);
    QVERIFY(child<QPushButton>(widget, "pushButton_searchVisa")->isEnabled());
}

void TestGpibVisaExplorers::visaProgressIsBusyWithBlankButton()
{
    ConnectWidget widget;
    widget.setUseSettings(false);
    widget.setVisa();

    ProgressLook look;
    ModalScript script;
    script.progress().messageBox();
    widget.searchVisaNetwork();
    MODAL_SCRIPT_DONE(script);
    // Only one progress dialog is shown during the search.
    QCOMPARE(look.ranges.size(), 1);
    QCOMPARE(look.ranges.first(), qMakePair(0, 0));
    // A button without text, which the listing never consults.
    QCOMPARE(look.buttons.first(), QStringList{QString()});
}

OVELTO_QT_TEST_MAIN(TestGpibVisaExplorers, ovelto::Program::Vexoload, "Vexoload")
#include "test_gpibvisa.moc"
