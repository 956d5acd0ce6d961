// The small widgets: the serial address box, the IP address edit and the found-units dialogs; and
// the modal-window script that the widget and window tests rely on.
#include "foundsunitscheckbox.h"
#include "foundsunitscombobox.h"
#include "iplineedit.h"
#include "serialspinbox.h"

#include "modalscript.h"
#include "testenvironment.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Exposes the protected overrides for direct checks.
class SerialSpinBoxProbe : public SerialSpinBox {
public:
    using SerialSpinBox::textFromValue;
    using SerialSpinBox::validate;
    using SerialSpinBox::valueFromText;
};

// Returns the first push button in the dialog whose text matches exactly, or null when none does;
// the tests click the result directly, so each label passed here must match the dialog's button
// text.
QPushButton* button(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

} // namespace

// QtTest runs these private slots in declaration order and feeds each slot the rows of its _data
// slot; the script tests at the end drive modal windows through ModalScript.
class TestBoxes : public QObject {
    Q_OBJECT

private slots:
    void serialSpinBoxShowsHexadecimal();
    void serialSpinBoxSetText_data();
    void serialSpinBoxSetText();
    void serialSpinBoxValidate_data();
    void serialSpinBoxValidate();
    void serialSpinBoxTyping();
    void ipLineEdit();

    void comboBoxDialogSelect();
    void comboBoxDialogCancel();
    void checkBoxDialog();
    void checkBoxDialogManyItems();

    void scriptAnswersMessageBoxes();
    void scriptFailsOnUnexpectedBox();
    void scriptAnswersFileAndDirectoryDialogs();
    void scriptAbortsProgress();
    void scriptReportsMissingSteps();
};

// The box ranges from 1 to 254 and shows its value as upper-case hexadecimal without a prefix;
// stepping down from 1 stays at 1.
void TestBoxes::serialSpinBoxShowsHexadecimal()
{
    SerialSpinBox box;
    QCOMPARE(box.minimum(), 1);
    QCOMPARE(box.maximum(), 254);
    box.setValue(254);
    QCOMPARE(box.text(), QStringLiteral("FE"));
    box.setValue(10);
    QCOMPARE(box.text(), QStringLiteral("A"));
    box.stepUp();
    QCOMPARE(box.value(), 11);
    box.setValue(1);
    box.stepDown();
    QCOMPARE(box.value(), 1);
}

// setText reads hexadecimal, gives the minimum 1 for empty or non-hexadecimal text, and clamps
// 0x1FF = 511 to 254.
void TestBoxes::serialSpinBoxSetText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("7f") << "7f" << 127;
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("not hexadecimal") << "zz" << 1;
    QTest::newRow("1FF") << "1FF" << 254;
    QTest::newRow("explorer's A") << "A" << 10;
}

void TestBoxes::serialSpinBoxSetText()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    SerialSpinBox box;
    // Starting at 100 makes each expected value come from setText rather than from the box's
    // initial value.
    box.setValue(100);
    box.setText(text);
    QCOMPARE(box.value(), value);
}

// validate drops a lower-case 0x prefix and surrounding blanks, upper-cases the rest and moves the
// cursor back by the characters removed before it. For example, " 1a " with the cursor at 4 loses
// one blank on each side and ends with the cursor at 2. Values above 254 (ff), values below 1 (0,
// 00) and non-hexadecimal text are invalid; empty text and a lone 0x are intermediate, and a
// capital 0X is left as it is.
void TestBoxes::serialSpinBoxValidate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<int>("posAfter");

    const int invalid = QValidator::Invalid, intermediate = QValidator::Intermediate,
              acceptable = QValidator::Acceptable;
    QTest::newRow("0x1a") << "0x1a" << 4 << acceptable << "1A" << 2;
    QTest::newRow("cursor inside 0x") << "0x1a" << 1 << acceptable << "1A" << 0;
    QTest::newRow("fe") << "fe" << 2 << acceptable << "FE" << 2;
    QTest::newRow("ff") << "ff" << 2 << invalid << "FF" << 2;
    QTest::newRow("0") << "0" << 1 << invalid << "0" << 1;
    QTest::newRow("00") << "00" << 2 << invalid << "00" << 2;
    QTest::newRow("g") << "g" << 1 << invalid << "G" << 1;
    QTest::newRow("empty") << "" << 0 << intermediate << "" << 0;
    QTest::newRow("0x alone") << "0x" << 2 << intermediate << "0x" << 2;
    QTest::newRow("blanks around") << " 1a " << 4 << acceptable << "1A" << 2;
    QTest::newRow("blanks, cursor at start") << " 1a " << 0 << acceptable << "1A" << 0;
    QTest::newRow("capital X kept") << "0X1A" << 4 << acceptable << "0X1A" << 4;
    // All four removed characters (0x, the blank after it and the trailing blank) sit before the
    // cursor, so the cursor goes from 6 to 6 - 4 = 2.
    QTest::newRow("0x then blanks") << "0x 7f " << 6 << acceptable << "7F" << 2;
}

void TestBoxes::serialSpinBoxValidate()
{
    QFETCH(QString, text);
    QFETCH(int, pos);
    QFETCH(int, state);
    QFETCH(QString, textAfter);
    QFETCH(int, posAfter);
    SerialSpinBoxProbe box;
    QCOMPARE(int(box.validate(text, pos)), state);
    QCOMPARE(text, textAfter);
    QCOMPARE(pos, posAfter);
    // Whatever the rewrite, the cursor must stay within the new text.
    QVERIFY(pos >= 0 && pos <= text.size());
}

void TestBoxes::serialSpinBoxTyping()
{
    SerialSpinBoxProbe box;
    // valueFromText gives 0 for text it cannot read, which is below the box's minimum.
    QCOMPARE(box.valueFromText(QStringLiteral("7F")), 127);
    QCOMPARE(box.valueFromText(QStringLiteral("xyz")), 0);
    QCOMPARE(box.textFromValue(26), QStringLiteral("1A"));

    // Typed "10" is address 0x10, in every program.
    auto* edit = box.findChild<QLineEdit*>();
    box.show();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("10"));
    // interpretText commits the typed text before value() is read; typing "10" over the selection
    // yields 0x10 = 16.
    box.interpretText();
    QCOMPARE(box.value(), 16);
    edit->selectAll();
    // A typed prefix is accepted and stripped, so the display reads 1A afterwards.
    QTest::keyClicks(edit, QStringLiteral("0x1a"));
    box.interpretText();
    QCOMPARE(box.value(), 26);
    QCOMPARE(box.text(), QStringLiteral("1A"));
}

void TestBoxes::ipLineEdit()
{
    IpLineEdit edit;
    edit.setIp(QStringLiteral("192.168.150.123"));
    QVERIFY(edit.hasAcceptableInput());
    QCOMPARE(edit.ip(), QStringLiteral("192.168.150.123"));
    // Three digits fit each part of the mask, so 256 gets past the mask but still leaves the input
    // unacceptable.
    edit.setIp(QStringLiteral("192.168.256.1"));
    QVERIFY(!edit.hasAcceptableInput());
    QCOMPARE(edit.inputMask(), QStringLiteral("009.009.009.009"));
}

// Select emits the text signal before the number signal for the current item; the order list
// records both signals to pin that order.
void TestBoxes::comboBoxDialogSelect()
{
    FoundsUnitsComboBox dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Units found :"));
    dialog.addItems({QStringLiteral("3"), QStringLiteral("17")});
    QStringList order;
    connect(&dialog, qOverload<const QString&>(&FoundsUnitsComboBox::unitSelected), this,
            [&](const QString& unit) { order << "text " + unit; });
    connect(&dialog, qOverload<int>(&FoundsUnitsComboBox::unitSelected), this,
            [&](int unit) { order << "number " + QString::number(unit); });
    button(&dialog, QStringLiteral("Select"))->click();
    QCOMPARE(order, (QStringList{"text 3", "number 3"}));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // accept() alone selects the first item. "1F" is not a decimal number and comes out as 0 on
    // the int signal, and texts of different kinds can share the list.
    FoundsUnitsComboBox other;
    other.addItems({QStringLiteral("1F")});
    other.addItems({QStringLiteral("TCPIP0::1.2.3.4::INSTR")});
    QSignalSpy numbers(&other, qOverload<int>(&FoundsUnitsComboBox::unitSelected));
    QSignalSpy texts(&other, qOverload<const QString&>(&FoundsUnitsComboBox::unitSelected));
    other.accept();
    QCOMPARE(numbers.at(0).at(0).toInt(), 0);
    QCOMPARE(texts.at(0).at(0).toString(), QStringLiteral("1F"));
}

// Cancel rejects the dialog without emitting either selection signal.
void TestBoxes::comboBoxDialogCancel()
{
    FoundsUnitsComboBox dialog;
    dialog.addItems({QStringLiteral("3")});
    QSignalSpy texts(&dialog, qOverload<const QString&>(&FoundsUnitsComboBox::unitSelected));
    button(&dialog, QStringLiteral("Cancel"))->click();
    QCOMPARE(texts.size(), 0);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// All boxes start checked, with the first radio button, "select all", on; Select reports the
// checked units joined by " ; ".
void TestBoxes::checkBoxDialog()
{
    const QStringList units{"2", "5", "17"};
    {
        FoundsUnitsCheckBox dialog(units);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Units found :"));
        const auto boxes = dialog.findChildren<QCheckBox*>();
        QCOMPARE(boxes.size(), 3);
        for (QCheckBox* box : boxes)
            QVERIFY(box->isChecked());
        const auto radios = dialog.findChildren<QRadioButton*>();
        QCOMPARE(radios.size(), 2);
        QVERIFY(radios.at(0)->isChecked());
        QCOMPARE(radios.at(0)->text(), QStringLiteral("select all"));
        QSignalSpy selected(&dialog, &FoundsUnitsCheckBox::itemsSelected);
        button(&dialog, QStringLiteral("Select"))->click();
        QCOMPARE(selected.at(0).at(0).toString(), QStringLiteral("2 ; 5 ; 17"));
    }
    {
        FoundsUnitsCheckBox dialog(units);
        QSignalSpy selected(&dialog, &FoundsUnitsCheckBox::itemsSelected);
        // The second radio button unchecks every box, and accepting then emits an empty string
        // rather than no signal.
        dialog.findChildren<QRadioButton*>().at(1)->click();
        for (QCheckBox* box : dialog.findChildren<QCheckBox*>())
            QVERIFY(!box->isChecked());
        dialog.accept();
        QCOMPARE(selected.at(0).at(0).toString(), QString());
    }
    {
        FoundsUnitsCheckBox dialog(units);
        QSignalSpy selected(&dialog, &FoundsUnitsCheckBox::itemsSelected);
        // unselectAll and selectAll set the same state from code; each accept emits once, so the
        // second report sits at index 1.
        dialog.unselectAll();
        dialog.findChildren<QCheckBox*>().at(1)->setChecked(true);
        dialog.accept();
        QCOMPARE(selected.at(0).at(0).toString(), QStringLiteral("5"));
        dialog.selectAll();
        dialog.accept();
        QCOMPARE(selected.at(1).at(0).toString(), QStringLiteral("2 ; 5 ; 17"));
    }
    {
        FoundsUnitsCheckBox dialog(units);
        QSignalSpy selected(&dialog, &FoundsUnitsCheckBox::itemsSelected);
        button(&dialog, QStringLiteral("Cancel"))->click();
        QCOMPARE(selected.size(), 0);
    }
}

// With 200 units the list scrolls inside its scroll area instead of growing the dialog, which
// stays below 400 pixels with Select still visible; waiting for the window to be exposed lets the
// layout settle before sizes are read.
void TestBoxes::checkBoxDialogManyItems()
{
    QStringList units;
    for (int i = 1; i <= 200; ++i)
        units << QString::number(i);
    FoundsUnitsCheckBox dialog(units);
    dialog.resize(300, 300);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* area = dialog.findChild<QScrollArea*>();
    QVERIFY(area->verticalScrollBar()->maximum() > 0);
    QVERIFY(dialog.height() < 400);
    QVERIFY(button(&dialog, QStringLiteral("Select"))->isVisible());
}

// Each queued step answers the next modal window in order: No goes to the question and Ok to the
// warning. MODAL_SCRIPT_DONE checks that every step was used, and titles and texts record each
// window seen.
void TestBoxes::scriptAnswersMessageBoxes()
{
    ModalScript script;
    script.messageBox(QMessageBox::No).messageBox(QMessageBox::Ok);
    const auto first = QMessageBox::question(nullptr, QStringLiteral("Question"), QStringLiteral("Go on ?"),
                                             QMessageBox::Yes | QMessageBox::No);
    QMessageBox::warning(nullptr, QStringLiteral("Warning"), QStringLiteral("Careful"));
    QCOMPARE(first, QMessageBox::No);
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(script.titles(), (QStringList{"Question", "Warning"}));
    QCOMPARE(script.texts(), (QStringList{"Go on ?", "Careful"}));
}

// With no step queued, the critical box is still dismissed, so the call returns; it is recorded as
// a failure that quotes the box's text.
void TestBoxes::scriptFailsOnUnexpectedBox()
{
    ModalScript script;
    QMessageBox::critical(nullptr, QStringLiteral("Failure"), QStringLiteral("Something broke"));
    QCOMPARE(script.failures().size(), 1);
    QVERIFY(script.failures().first().contains(QStringLiteral("Something broke")));
    QVERIFY(!script.done());

    // A found-units dialog where a message box was expected is dismissed too.
    ModalScript other;
    other.messageBox();
    FoundsUnitsComboBox dialog;
    dialog.addItems({QStringLiteral("1")});
    QSignalSpy texts(&dialog, qOverload<const QString&>(&FoundsUnitsComboBox::unitSelected));
    // The dialog comes back rejected, so no unit is selected, and the script records two failures
    // by this point.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(texts.size(), 0);
    QCOMPARE(other.failures().size(), 2);
}

// The answers name a real file and a real folder inside a temporary directory. An empty answer
// cancels, which the save dialog reports as an empty string.
void TestBoxes::scriptAnswersFileAndDirectoryDialogs()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("program.h86")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("configs")));

    ModalScript script;
    script.fileDialog(file.fileName()).fileDialog(dir.filePath("configs")).fileDialog(QString());
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open program"), dir.path(),
                                                        QStringLiteral("Intel-HEX (*.h86 *.hex)"));
    const QString folder = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Folder"), dir.path());
    const QString canceled = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Save"), dir.path());
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(chosen, file.fileName());
    QCOMPARE(folder, dir.filePath("configs"));
    QCOMPARE(canceled, QString());
    QCOMPARE(script.titles(), (QStringList{"Open program", "Folder", "Save"}));
}

// progress(5) aborts the dialog once it shows 5: values 1 to 4 pass, at 5 wasCanceled is true and
// the loop stops, so reached stays at 4. processEvents gives the script its chance to act after
// each value.
void TestBoxes::scriptAbortsProgress()
{
    ModalScript script;
    script.progress(5);
    QProgressDialog progress(QStringLiteral("Working..."), QStringLiteral("Abort"), 0, 10);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.show();
    int reached = 0;
    for (int i = 1; i <= 10; ++i) {
        progress.setValue(i);
        QCoreApplication::processEvents();
        if (progress.wasCanceled()) break;
        reached = i;
    }
    QCOMPARE(reached, 4);
    MODAL_SCRIPT_DONE(script);
    QCOMPARE(script.texts(), QStringList{"Working..."});
}

// A menu step that no menu takes shows up as a failure naming the menu.
void TestBoxes::scriptReportsMissingSteps()
{
    ModalScript script;
    script.menu(QStringLiteral("Anything"));
    QCOMPARE(script.failures().size(), 1);
    QVERIFY(script.failures().first().contains(QStringLiteral("menu")));

    ModalScript withMenu;
    withMenu.menu(QStringLiteral("Second"));
    QMenu menu(QStringLiteral("Options"));
    menu.addAction(QStringLiteral("First"));
    QAction* second = menu.addAction(QStringLiteral("Second"));
    // The step picks the action by its text, so exec returns the second action, not the first.
    QCOMPARE(menu.exec(QPoint(10, 10)), second);
    MODAL_SCRIPT_DONE(withMenu);
}

OVELTO_QT_TEST_MAIN(TestBoxes, ovelto::Program::Vexoload, "Vexoload")
#include "test_boxes.moc"
