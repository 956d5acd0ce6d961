// The command buttons: the edit dialog, the context menu, what a click sends, and the grid dialog.
#include "editablepushbutton.h"

#include "modalscript.h"
#include "testenvironment.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Returns the first radio button of the dialog whose text matches exactly, or null when there is
// none; answerEdit takes a null as a dialog of another shape.
QRadioButton* radio(QDialog* dialog, const QString& text)
{
    for (QRadioButton* button : dialog->findChildren<QRadioButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

// What the edit dialog showed when it opened.
struct Shown {
    // The command field's text as the dialog opened, before anything is typed.
    QString command;
    // "yes" or "no" for the checked radio button, "none" when neither is checked.
    QString choice;
    QString label;
};

// Answers the edit dialog: types the command (unless null), chooses "yes" or "no" (unless empty) and
// presses OK or Cancel.
std::function<void(QDialog*)> answerEdit(Shown* shown, const QString& typed, const QString& choice, bool ok)
{
    // Captures by value because the answer is stored and called later, once the dialog is open,
    // after answerEdit has returned.
    return [=](QDialog* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>();
        QRadioButton* yes = radio(dialog, "yes");
        QRadioButton* no = radio(dialog, "no");
        auto* label = dialog->findChild<QLabel*>();
        // A dialog without the expected field, radio buttons or label is rejected at once, so
        // set() returns and the comparisons that follow fail on the recorded values.
        if (!edit || !yes || !no || !label) {
            dialog->reject();
            return;
        }
        // What the dialog showed is recorded before anything is typed or chosen, so the test sees
        // the button's state from before this edit.
        shown->command = edit->text();
        shown->choice = yes->isChecked() ? "yes" : no->isChecked() ? "no" : "none";
        shown->label = label->text();
        // A null `typed` leaves the field as shown; an empty but non-null string would clear it.
        if (!typed.isNull()) edit->setText(typed);
        // Any other choice, the empty one included, leaves the radio buttons as the dialog set
        // them.
        if (choice == "yes") yes->setChecked(true);
        if (choice == "no") no->setChecked(true);
        auto* box = dialog->findChild<QDialogButtonBox*>();
        // OK accepts the dialog and Cancel rejects it, which decides what set() returns.
        box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    };
}

// Gathers each button's stored function in list order, so a whole list can be compared in one
// QCOMPARE.
QStringList functions(const QList<EditablePushButton*>& buttons)
{
    QStringList result;
    for (const EditablePushButton* button : buttons)
        result << button->function();
    return result;
}

} // namespace

// Each slot builds its own buttons and answers every modal window through a ModalScript, so no
// test waits on a real user.
class TestVexodeskButtons : public QObject {
    Q_OBJECT

private slots:
    // The two ways a long command reaches a button: setFunction in code, or the edit dialog with
    // "yes" chosen.
    void longCommandsShowACutLabel_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("set in code") << false;
        QTest::newRow("typed in the edit dialog") << true;
    }

    void longCommandsShowACutLabel()
    {
        QFETCH(bool, typed);
        // 100,000 characters inside the quotes, far more than the 40 average character widths the
        // label may take.
        const QString command = "disp:text \"" + QString(100000, QLatin1Char('w')) + "\"";
        EditablePushButton button;
        if (typed) {
            Shown shown;
            ModalScript script;
            script.dialog("QDialog", answerEdit(&shown, command, "yes", true));
            // With "yes" the dialog appends a line end, which is why both rows expect the function
            // to be the command plus "\n".
            QVERIFY(button.set());
            MODAL_SCRIPT_DONE(script);
        } else {
            button.setFunction(command + "\n");
        }
        QCOMPARE(button.function(), command + "\n");
        // The label's width limit is 40 average character widths; with an average width of 7
        // pixels, for example, that is 280 pixels.
        const int widest = button.fontMetrics().averageCharWidth() * 40;
        // The label keeps the head of the command and ends in the ellipsis U+2026, so it is cut at
        // the end rather than in the middle.
        QVERIFY2(button.text().startsWith("disp:text \"www") && button.text().endsWith(QChar(0x2026)),
                 qPrintable(button.text().left(60)));
        QVERIFY(button.fontMetrics().horizontalAdvance(button.text()) <= widest);
        // The size hint may exceed the label's width by less than 100 pixels, which leaves room
        // for the button's frame.
        QVERIFY(button.sizeHint().width() < widest + 100);

        // The edit dialog and a click have the whole command.
        Shown shown;
        ModalScript script;
        // A null `typed`, no choice and Cancel only read what the dialog shows; the function is
        // left as it was.
        script.dialog("QDialog", answerEdit(&shown, QString(), "", false));
        button.set();
        MODAL_SCRIPT_DONE(script);
        // Line ends are removed before comparing, so the check holds whether or not the field
        // shows the function's line end.
        QCOMPARE(QString(shown.command).remove('\n'), command);
        QSignalSpy clicked(&button, qOverload<const QString&>(&EditablePushButton::clicked));
        button.click();
        // A click sends the whole stored function with its line end, not the cut label.
        QCOMPARE(clicked.at(0).at(0).toString(), command + "\n");

        // OK in the edit dialog and in the grid dialog keeps it whole.
        ModalScript again;
        // OK with nothing typed or chosen must store the long command again unchanged, line end
        // included.
        again.dialog("QDialog", answerEdit(&shown, QString(), "", true));
        QVERIFY(button.set());
        MODAL_SCRIPT_DONE(again);
        QCOMPARE(button.function(), command + "\n");
        ButtonsManager manager;
        // The manager makes buttons of its own; the test deletes them with qDeleteAll at the end,
        // while the original button stays on the stack.
        manager.setButtons({&button});
        const QList<EditablePushButton*> kept = manager.buttons();
        QCOMPARE(functions(kept), QStringList({command + "\n"}));
        qDeleteAll(kept);
    }

    // `before` is the function set first (null for a new button), `typed`, `choice` and `ok`
    // answer the dialog, and the rest are expectations: the choice the dialog showed, set()'s
    // result, the function and label afterwards, and what a click sends.
    void editDialog_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("shownChoice");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("sent");

        // An ampersand stays in the stored function and in the label but is dropped from what a
        // click sends, so "syst:er&r?" goes out as "syst:err?\n".
        QTest::newRow("new button, yes") << QString() << "syst:er&r?"
                                         << "yes" << true << "yes" << true << "syst:er&r?\n"
                                         << "syst:er&r?"
                                         << "syst:err?\n";
        // Leading and trailing blanks go and inner runs of blanks shrink to one: "  volt   1.5  "
        // is stored as "volt 1.5", with a line end because of "yes".
        QTest::newRow("blanks trimmed and collapsed, yes") << QString() << "  volt   1.5  "
                                                           << "yes" << true << "yes" << true << "volt 1.5\n"
                                                           << "volt 1.5"
                                                           << "volt 1.5\n";
        // The same command with "no" is stored without a line end; a new button's dialog still
        // opens on "yes".
        QTest::newRow("blanks trimmed and collapsed, no") << QString() << "  volt   1.5  "
                                                          << "no" << true << "yes" << true << "volt 1.5"
                                                          << "volt 1.5"
                                                          << "volt 1.5";
        // Every ampersand is dropped when sent, not only the first one.
        QTest::newRow("every & goes when sent") << QString() << "a&b&c"
                                                << "yes" << true << "yes" << true << "a&b&c\n"
                                                << "a&b&c"
                                                << "abc\n";
        // Cancel throws away the typed "other"; the old function and its label stay, and a click
        // still sends it.
        QTest::newRow("cancel keeps the function") << "*idn?\n"
                                                   << "other"
                                                   << "no" << false << "yes" << false << "*idn?\n"
                                                   << "*idn?"
                                                   << "*idn?\n";
        // A stored function without a line end opens the dialog on "no", and OK with nothing
        // chosen keeps it that way.
        QTest::newRow("no line end shows no, OK keeps it")
            << "volt 2" << QString() << "" << true << "no" << true << "volt 2"
            << "volt 2"
            << "volt 2";
        // A stored function ending in a line end opens the dialog on "yes"; the label shows
        // neither the line end nor any change to the ampersand.
        QTest::newRow("line end shows yes, OK keeps it")
            << "meas:&volt?\n"
            << QString() << "" << true << "yes" << true << "meas:&volt?\n"
            << "meas:&volt?"
            << "meas:volt?\n";
        // A new button whose dialog is cancelled has no function and no label, and a click emits
        // nothing.
        QTest::newRow("new button, cancel sends nothing")
            << QString() << "x"
            << "yes" << false << "yes" << false << QString() << QString() << QString();
    }

    void editDialog()
    {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(QString, choice);
        QFETCH(bool, ok);
        QFETCH(QString, shownChoice);
        QFETCH(bool, accepted);
        QFETCH(QString, function);
        QFETCH(QString, label);
        QFETCH(QString, sent);

        EditablePushButton button;
        // A null `before` stands for a new button that was never given a function.
        if (!before.isNull()) button.setFunction(before);
        QSignalSpy clicked(&button, qOverload<const QString&>(&EditablePushButton::clicked));
        QSignalSpy changed(&button, &EditablePushButton::changed);

        Shown shown;
        ModalScript script;
        script.dialog("QDialog", answerEdit(&shown, typed, choice, ok));
        QCOMPARE(button.set(), accepted);
        MODAL_SCRIPT_DONE(script);
        // The dialog's field shows the stored function without its line end; a new button shows an
        // empty field.
        QCOMPARE(shown.command, before.isNull() ? QString() : before);
        QCOMPARE(shown.choice, shownChoice);
        // The prompt is fixed text, trailing blank included.
        QCOMPARE(shown.label, QString("Send command ? "));
        // The script saw exactly one window, and that window had an empty title.
        QCOMPARE(script.titles(), QStringList({QString()}));

        QCOMPARE(button.function(), function);
        QCOMPARE(button.text(), label);
        // set() never emits `changed` in these rows, whether the dialog was accepted or not.
        QCOMPARE(changed.count(), 0);

        button.click();
        // An empty `sent` means the click must emit clicked(QString) not at all.
        if (sent.isEmpty()) {
            QCOMPARE(clicked.count(), 0);
        } else {
            QCOMPARE(clicked.count(), 1);
            QCOMPARE(clicked.at(0).at(0).toString(), sent);
        }
    }

    void ampersandMarksTheKeyboardLetter()
    {
        EditablePushButton button;
        button.setFunction("syst:&error?\n");
        QCOMPARE(button.text(), QString("syst:&error?"));
        // QKeySequence::mnemonic reads the letter after the ampersand, so the label gives the
        // button the shortcut Alt+E.
        QCOMPARE(QKeySequence::mnemonic(button.text()), QKeySequence(Qt::ALT | Qt::Key_E));
        QCOMPARE(button.toolTip(), QString("right-click to set button function"));

        QSignalSpy clicked(&button, qOverload<const QString&>(&EditablePushButton::clicked));
        // A real mouse click sends the function with the ampersand removed but the line end kept.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).toString(), QString("syst:error?\n"));
    }

    // Each row lists the menu entries as one string, one entry per line.
    void contextMenu_data()
    {
        QTest::addColumn<bool>("removable");
        QTest::addColumn<QString>("entries");
        QTest::newRow("removable") << true << "set button function\nremove";
        QTest::newRow("not removable") << false << "set button function";
    }

    void contextMenu()
    {
        QFETCH(bool, removable);
        QFETCH(QString, entries);
        EditablePushButton button(nullptr, removable);
        button.setFunction("a\n");
        ModalScript script;
        // A null entry name chooses no entry; the script only records what the menu offered.
        script.menu(QString());
        // Emitting the signal directly opens the menu at a point inside the button, without a real
        // right click.
        emit button.customContextMenuRequested(QPoint(1, 1));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.texts(), QStringList({entries}));
    }

    void removeEntryAsksToBeRemoved()
    {
        EditablePushButton button;
        // Switching removal off and then on twice must still give exactly one "remove" entry.
        button.setRemovable(false);
        button.setRemovable(true);
        button.setRemovable(true);
        QSignalSpy removeQuery(&button, &EditablePushButton::removeQuery);
        ModalScript script;
        script.menu("remove");
        emit button.customContextMenuRequested(QPoint(1, 1));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.texts(), QStringList({"set button function\nremove"}));
        QCOMPARE(removeQuery.count(), 1);
    }

    // The menu's "set button function" entry opens the same edit dialog; choosing "no" stores "new
    // cmd" without a line end.
    void setEntryEditsTheFunction()
    {
        EditablePushButton button;
        button.setFunction("old\n");
        Shown shown;
        ModalScript script;
        script.menu("set button function").dialog("QDialog", answerEdit(&shown, "new cmd", "no", true));
        emit button.customContextMenuRequested(QPoint(1, 1));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(button.function(), QString("new cmd"));
    }

    void notEditableShowsNoMenu()
    {
        EditablePushButton button;
        button.setEditable(false);
        {
            // With editing switched off, no window may open at all.
            ModalScript none;
            emit button.customContextMenuRequested(QPoint(1, 1));
            // Lets any menu that was queued appear before the script is checked.
            QCoreApplication::processEvents();
            MODAL_SCRIPT_DONE(none);
            QVERIFY(none.windows().isEmpty());
        }
        // Switched on twice, it still opens one menu.
        button.setEditable(true);
        button.setEditable(true);
        ModalScript script;
        script.menu(QString());
        emit button.customContextMenuRequested(QPoint(1, 1));
        QCoreApplication::processEvents();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.windows().size(), 1);
    }

    void partsGoWithTheButton()
    {
        auto* button = new EditablePushButton;
        // The edit dialog and its line edit are children of the button, so deleting the button
        // must delete them and clear both QPointers.
        QPointer<QDialog> dialog = button->findChild<QDialog*>();
        QPointer<QLineEdit> edit = button->findChild<QLineEdit*>();
        QVERIFY(dialog && edit);
        delete button;
        QVERIFY(!dialog && !edit);
    }

    void managerRoundTrip()
    {
        QWidget owner;
        QList<EditablePushButton*> old;
        // Four buttons covering an ampersand, a run of blanks without a line end, a kept command
        // and one to be removed.
        for (const char* function : {"a&b\n", "volt  1", "keep\n", "drop me\n"}) {
            auto* button = new EditablePushButton(&owner);
            button->setFunction(function);
            old << button;
        }

        ButtonsManager manager(&owner);
        manager.setButtons(old);
        QCOMPARE(manager.windowTitle(), QString());

        QStringList shownCommands;
        QList<bool> shownSend;
        QStringList headers;
        ModalScript script;
        // Row 0 of the grid holds the headers; each later row holds one button's remove check box,
        // command field and send check box, in that order.
        script.dialog("ButtonsManager", [&](QDialog* dialog) {
            auto* grid = dialog->findChild<QGridLayout*>();
            for (int column = 0; column < 3; ++column)
                headers << qobject_cast<QLabel*>(grid->itemAtPosition(0, column)->widget())->text();
            for (int row = 1; row < grid->rowCount(); ++row) {
                auto* remove = qobject_cast<QCheckBox*>(grid->itemAtPosition(row, 0)->widget());
                auto* command = qobject_cast<QLineEdit*>(grid->itemAtPosition(row, 1)->widget());
                auto* send = qobject_cast<QCheckBox*>(grid->itemAtPosition(row, 2)->widget());
                QVERIFY(!remove->isChecked() && remove->text().isEmpty());
                QCOMPARE(grid->itemAtPosition(row, 1)->alignment(), Qt::AlignCenter);
                shownCommands << command->text();
                shownSend << send->isChecked();
                // The script removes "drop me", retypes "volt 1" with extra blanks and turns its
                // send on, and turns send off for "keep".
                if (command->text() == "drop me") remove->setChecked(true);
                if (command->text() == "volt 1") {
                    command->setText("  volt   2 ");
                    send->setChecked(true);
                }
                if (command->text() == "keep") send->setChecked(false);
            }
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        QCOMPARE(manager.exec(), int(QDialog::Accepted));
        MODAL_SCRIPT_DONE(script);
        // The three column headers in order: remove, command, send.
        QCOMPARE(headers, QStringList({"Remove Button", "SCPI Command", "Send Command"}));
        // The fields show the functions without their line ends, with runs of blanks collapsed
        // ("volt  1" shows as "volt 1") and ampersands kept.
        QCOMPARE(shownCommands, QStringList({"a&b", "volt 1", "keep", "drop me"}));
        // The send box is checked exactly for functions that end in a line end.
        QCOMPARE(shownSend, QList<bool>({true, false, true, true}));

        const QList<EditablePushButton*> fresh = manager.buttons();
        // The removed button is gone, "  volt   2 " is trimmed, collapsed and given a line end
        // because send is on, "keep" loses its line end, and the order is kept.
        QCOMPARE(functions(fresh), QStringList({"a&b\n", "volt 2\n", "keep"}));
        for (EditablePushButton* button : fresh) {
            // The manager hands back new parentless buttons rather than the originals, so the
            // caller owns them and must delete them.
            QVERIFY(!old.contains(button));
            QVERIFY(!button->parent());
        }
        // The new button's label keeps the ampersand.
        QCOMPARE(fresh.at(0)->text(), QString("a&b"));
        qDeleteAll(fresh);
    }

    void managerCancelAndRefill()
    {
        EditablePushButton first;
        first.setFunction("one\n");
        EditablePushButton second;
        second.setFunction("two");
        ButtonsManager manager;
        manager.setButtons({&first, &second});
        // A second setButtons replaces the first list rather than adding to it.
        manager.setButtons({&second});
        const QList<EditablePushButton*> fresh = manager.buttons();
        QCOMPARE(functions(fresh), QStringList({"two"}));
        qDeleteAll(fresh);

        ModalScript script;
        // Cancel in the grid dialog makes exec return Rejected.
        script.dialog("ButtonsManager", [](QDialog* dialog) {
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        });
        QCOMPARE(manager.exec(), int(QDialog::Rejected));
        MODAL_SCRIPT_DONE(script);
    }
};

OVELTO_QT_TEST_MAIN(TestVexodeskButtons, ovelto::Program::Vexodesk, "Vexodesk")

#include "test_buttons.moc"
