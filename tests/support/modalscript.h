#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QMenu;
class QWidget;

// Answers the modal user interface of the code under test by script, so that a test never hangs on
// a box: message boxes, file and directory dialogs, the found-units dialogs, QMenu::exec popups and
// progress dialogs. Each window that appears takes the next step of the script; a window the script
// does not expect is recorded as a failure and dismissed (rejected, closed, or for a progress dialog
// canceled). Every window's kind, title and text is recorded.
//
//   ModalScript script;
//   script.progress().messageBox(QMessageBox::Ok);
//   widget.searchTcpNetwork();
//   MODAL_SCRIPT_DONE(script);
//
// Construct it before the code that opens the windows; it watches the whole application while it
// lives. File dialogs are kept non-native so that they are widgets the script can answer.
class ModalScript : public QObject {
    Q_OBJECT

public:
    enum class Kind { MessageBox, FileDialog, Menu, Progress, FoundUnits, Dialog };

    struct Window {
        Kind kind;
        QString className;
        QString title;
        QString text;
    };

    ModalScript();
    ~ModalScript() override;

    // A message box, answered with the given button.
    ModalScript& messageBox(QMessageBox::StandardButton answer = QMessageBox::Ok);
    // A file or directory dialog, accepted with the path; an empty path cancels it.
    ModalScript& fileDialog(const QString& path);
    // A popup menu: the action with this text (without "&") is chosen; an empty text closes it.
    ModalScript& menu(const QString& actionText);
    // A progress dialog, left to run; with abortAt, its "Abort" is pressed when its value reaches that.
    ModalScript& progress(int abortAt = -1);
    // A FoundsUnitsComboBox: selects the item with this text (the first item when empty) and
    // presses "Select".
    ModalScript& foundUnit(const QString& unit = QString());
    // A FoundsUnitsCheckBox: checks exactly these items and presses "Select"; all (as it opens)
    // when checkAll is true.
    ModalScript& foundUnits(const QStringList& units, bool checkAll = false);
    // Either found-units dialog, canceled.
    ModalScript& foundUnitsCancel();
    // Any other dialog, handed to the function once it runs.
    ModalScript& dialog(const QString& className, std::function<void(QDialog*)> answer);

    // Everything that appeared, in order.
    const QList<Window>& windows() const { return seen; }
    QStringList titles() const;
    QStringList texts() const;
    // The unexpected windows and the steps that never came.
    QStringList failures() const;
    bool done() const { return failures().isEmpty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Step {
        Kind kind;
        QString className;
        std::function<void(QWidget*)> answer;
    };

    void windowShown(QWidget* window);
    static Kind kindOf(QWidget* window);
    static Window describe(QWidget* window, Kind kind);
    void dismiss(QWidget* window);
    void answerLater(QWidget* window, std::function<void(QWidget*)> answer);
    ModalScript& add(Kind kind, const QString& className, std::function<void(QWidget*)> answer);

    QList<Step> steps;
    QList<Window> seen;
    QStringList unexpected;
};

// Fails the running test when a window was unexpected or a scripted one did not appear.
#define MODAL_SCRIPT_DONE(script)                                                                            \
    QVERIFY2((script).done(), qPrintable((script).failures().join(QLatin1Char('\n'))))
