/*
 * Implements a scripted answerer for modal windows. An application-wide event filter catches the
 * first Show of each top-level QDialog or QMenu, classifies it with kindOf and records a
 * description with describe. windowShown then compares it with the head of the step queue. A
 * matching window consumes that step and gets its answer, usually queued until the window's own
 * event loop runs. A window that does not match is recorded in unexpected and dismissed.
 * failures() reports both the unexpected windows and the steps left in the queue, so the script
 * must be built before the code under test opens anything.
 */
#include "modalscript.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>

namespace {

// Marks a widget as already handled for its current showing; eventFilter clears it on Hide so that
// the next showing counts again.
const char* const seenProperty = "_modalScriptSeen";

// Gives the wording used in failure messages; an out-of-range value yields an empty string.
QString kindName(ModalScript::Kind kind)
{
    switch (kind) {
    case ModalScript::Kind::MessageBox:
        return QStringLiteral("message box");
    case ModalScript::Kind::FileDialog:
        return QStringLiteral("file dialog");
    case ModalScript::Kind::Menu:
        return QStringLiteral("menu");
    case ModalScript::Kind::Progress:
        return QStringLiteral("progress dialog");
    case ModalScript::Kind::FoundUnits:
        return QStringLiteral("found-units dialog");
    case ModalScript::Kind::Dialog:
        return QStringLiteral("dialog");
    }
    return QString();
}

// Returns the first QPushButton child whose text equals the given text exactly, so a label written
// as "&Select" would not match "Select".
QAbstractButton* pushButtonNamed(QWidget* window, const QString& text)
{
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// Strips every '&', so "&Open" and "Open" compare equal.
QString withoutMnemonic(QString text)
{
    return text.remove(QLatin1Char('&'));
}

} // namespace

ModalScript::ModalScript()
{
    // Set process-wide and not restored by the destructor.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    // A filter on the application sees events for every object, not just one window.
    qApp->installEventFilter(this);
}

ModalScript::~ModalScript()
{
    qApp->removeEventFilter(this);
}

ModalScript& ModalScript::add(Kind kind, const QString& className, std::function<void(QWidget*)> answer)
{
    steps.append(Step{kind, className, std::move(answer)});
    return *this;
}

ModalScript& ModalScript::messageBox(QMessageBox::StandardButton answer)
{
    // Captures this so a missing button can be appended to unexpected.
    return add(Kind::MessageBox, QString(), [this, answer](QWidget* window) {
        auto* box = static_cast<QMessageBox*>(window);
        // button() gives null when the box lacks that standard button; the box is then rejected so
        // the test cannot hang on it.
        if (QAbstractButton* button = box->button(answer)) {
            button->click();
            return;
        }
        unexpected
            << QStringLiteral("message box \"%1\" has no button %2").arg(box->windowTitle()).arg(answer);
        box->reject();
    });
}

ModalScript& ModalScript::fileDialog(const QString& path)
{
    return add(Kind::FileDialog, QString(), [path](QWidget* window) {
        auto* dialog = static_cast<QFileDialog*>(window);
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        // Through QDialog: the file dialog's own checks run as for a click on its button.
        static_cast<QDialog*>(dialog)->accept();
    });
}

ModalScript& ModalScript::menu(const QString& actionText)
{
    return add(Kind::Menu, QString(), [this, actionText](QWidget* window) {
        auto* menu = static_cast<QMenu*>(window);
        // Closing without choosing makes QMenu::exec return null, as a dismissed popup does.
        if (actionText.isEmpty()) {
            menu->close();
            return;
        }
        for (QAction* action : menu->actions()) {
            // Both sides lose their '&' and hidden actions are skipped; the first match wins.
            if (withoutMnemonic(action->text()) == withoutMnemonic(actionText) && action->isVisible()) {
                // Chosen the way a user chooses it, so that QMenu::exec returns the action.
                menu->setActiveAction(action);
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(menu, &press);
                return;
            }
        }
        unexpected << QStringLiteral("menu \"%1\" has no action \"%2\"").arg(menu->title(), actionText);
        menu->close();
    });
}

ModalScript& ModalScript::progress(int abortAt)
{
    return add(Kind::Progress, QString(), [abortAt](QWidget* window) {
        // A negative abortAt only lets the dialog run.
        if (abortAt < 0) return;
        auto* dialog = static_cast<QProgressDialog*>(window);
        auto* bar = dialog->findChild<QProgressBar*>();
        if (!bar) return;
        // The dialog may be destroyed before a queued cancel runs; the QPointer turns that call
        // into nothing.
        QPointer<QProgressDialog> guarded(dialog);
        auto pressAbort = [guarded] {
            if (guarded) guarded->cancel();
        };
        // With abortAt 3 and the bar already at 5, the cancel is queued at once.
        if (bar->value() >= abortAt) {
            QMetaObject::invokeMethod(dialog, pressAbort, Qt::QueuedConnection);
            return;
        }
        // Pressed as the user would: between two steps of the work, when the event loop next runs.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(bar, &QProgressBar::valueChanged, dialog, [=](int value) {
            if (value < abortAt) return;
            disconnect(*connection);
            QMetaObject::invokeMethod(guarded, pressAbort, Qt::QueuedConnection);
        });
    });
}

ModalScript& ModalScript::foundUnit(const QString& unit)
{
    // Only a window of class FoundsUnitsComboBox matches this step.
    return add(Kind::FoundUnits, QStringLiteral("FoundsUnitsComboBox"), [this, unit](QWidget* window) {
        auto* dialog = static_cast<QDialog*>(window);
        auto* combo = dialog->findChild<QComboBox*>();
        // An empty unit leaves the combo's current item as it is.
        if (combo && !unit.isEmpty()) {
            const int index = combo->findText(unit, Qt::MatchExactly);
            if (index < 0) {
                unexpected << QStringLiteral("found-units dialog has no unit \"%1\"").arg(unit);
                dialog->reject();
                return;
            }
            combo->setCurrentIndex(index);
        }
        // Without a "Select" button the dialog is rejected rather than left open.
        if (QAbstractButton* select = pushButtonNamed(dialog, QStringLiteral("Select")))
            select->click();
        else
            dialog->reject();
    });
}

ModalScript& ModalScript::foundUnits(const QStringList& units, bool checkAll)
{
    // Every checkbox is set or cleared; with checkAll each one is checked whatever units holds.
    return add(Kind::FoundUnits, QStringLiteral("FoundsUnitsCheckBox"), [units, checkAll](QWidget* window) {
        auto* dialog = static_cast<QDialog*>(window);
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
            box->setChecked(checkAll || units.contains(box->text()));
        if (QAbstractButton* select = pushButtonNamed(dialog, QStringLiteral("Select")))
            select->click();
        else
            dialog->reject();
    });
}

ModalScript& ModalScript::foundUnitsCancel()
{
    // An empty class name lets this step match either found-units dialog.
    return add(Kind::FoundUnits, QString(), [](QWidget* window) {
        if (QAbstractButton* cancel = pushButtonNamed(window, QStringLiteral("Cancel")))
            cancel->click();
        else
            static_cast<QDialog*>(window)->reject();
    });
}

ModalScript& ModalScript::dialog(const QString& className, std::function<void(QDialog*)> answer)
{
    // A Dialog-kind window is always a QDialog: the filter passes only QDialog and QMenu, and
    // menus become Kind::Menu.
    return add(Kind::Dialog, className, [answer](QWidget* window) { answer(static_cast<QDialog*>(window)); });
}

QStringList ModalScript::titles() const
{
    QStringList result;
    for (const Window& window : seen)
        result << window.title;
    return result;
}

QStringList ModalScript::texts() const
{
    QStringList result;
    for (const Window& window : seen)
        result << window.text;
    return result;
}

QStringList ModalScript::failures() const
{
    QStringList result = unexpected;
    // Each step still queued adds one line, in script order.
    for (const Step& step : steps)
        result << QStringLiteral("expected %1 %2 never appeared").arg(kindName(step.kind), step.className);
    return result;
}

bool ModalScript::eventFilter(QObject* watched, QEvent* event)
{
    // A window counts once per showing: the same menu or dialog may be opened again later.
    if (event->type() == QEvent::Hide && watched->isWidgetType())
        watched->setProperty(seenProperty, QVariant());
    // Only top-level dialogs and menus are scripted; child widgets and other windows are ignored.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && (qobject_cast<QDialog*>(widget) || qobject_cast<QMenu*>(widget)) &&
            !widget->property(seenProperty).toBool()) {
            widget->setProperty(seenProperty, true);
            windowShown(widget);
        }
    }
    // Never swallows the event, so the window shows and behaves normally.
    return QObject::eventFilter(watched, event);
}

ModalScript::Kind ModalScript::kindOf(QWidget* window)
{
    // The Qt dialog subclasses are tested first; anything else falls back to the exact class name
    // or to Kind::Dialog.
    if (qobject_cast<QMessageBox*>(window)) return Kind::MessageBox;
    if (qobject_cast<QFileDialog*>(window)) return Kind::FileDialog;
    if (qobject_cast<QMenu*>(window)) return Kind::Menu;
    if (qobject_cast<QProgressDialog*>(window)) return Kind::Progress;
    // The comparison uses the exact meta-object name, so a subclass of either found-units dialog
    // is classed as Dialog.
    const QString className = QString::fromLatin1(window->metaObject()->className());
    if (className == QLatin1String("FoundsUnitsComboBox") ||
        className == QLatin1String("FoundsUnitsCheckBox"))
        return Kind::FoundUnits;
    return Kind::Dialog;
}

ModalScript::Window ModalScript::describe(QWidget* window, Kind kind)
{
    // The title starts as the window title; menus replace it below with their own title.
    Window result{kind, QString::fromLatin1(window->metaObject()->className()), window->windowTitle(),
                  QString()};
    switch (kind) {
    case Kind::MessageBox:
        result.text = static_cast<QMessageBox*>(window)->text();
        break;
    case Kind::Progress:
        result.text = static_cast<QProgressDialog*>(window)->labelText();
        break;
    case Kind::Menu: {
        auto* menu = static_cast<QMenu*>(window);
        result.title = menu->title();
        QStringList actions;
        for (QAction* action : menu->actions()) {
            // Separators and hidden actions are left out of the recorded text.
            if (action->isVisible() && !action->isSeparator()) actions << action->text();
        }
        result.text = actions.join(QLatin1Char('\n'));
        break;
    }
    case Kind::FoundUnits: {
        QStringList units;
        // Both combo items and checkbox labels are listed, whichever the dialog has.
        if (auto* combo = window->findChild<QComboBox*>()) {
            for (int i = 0; i < combo->count(); ++i)
                units << combo->itemText(i);
        }
        for (QCheckBox* box : window->findChildren<QCheckBox*>())
            units << box->text();
        result.text = units.join(QLatin1Char('\n'));
        break;
    }
    case Kind::FileDialog:
        result.text = static_cast<QFileDialog*>(window)->directory().absolutePath();
        break;
    case Kind::Dialog:
        break;
    }
    return result;
}

void ModalScript::windowShown(QWidget* window)
{
    const Kind kind = kindOf(window);
    const Window description = describe(window, kind);
    seen << description;

    // Mismatch means no step is left, the kind differs, or the step names a different class. The
    // step is not consumed, so a later window can still take it.
    if (steps.isEmpty() || steps.first().kind != kind ||
        (!steps.first().className.isEmpty() && steps.first().className != description.className)) {
        unexpected << QStringLiteral("unexpected %1 (%2) \"%3\": \"%4\"")
                          .arg(kindName(kind), description.className, description.title, description.text);
        dismiss(window);
        return;
    }
    const Step step = steps.takeFirst();
    // The progress answer only connects to the bar, so it runs now, while the dialog is still
    // being shown.
    if (kind == Kind::Progress)
        step.answer(window); // it only watches; the work goes on without an event loop of its own
    else
        answerLater(window, step.answer);
}

void ModalScript::answerLater(QWidget* window, std::function<void(QWidget*)> answer)
{
    // Answered once the window's own event loop runs: it is being shown now, before exec() waits.
    QPointer<QWidget> guarded(window);
    // Queued on this object: if the script is destroyed first the call is dropped, and if the
    // window is gone the answer is skipped.
    QMetaObject::invokeMethod(
        this,
        [guarded, answer] {
            if (guarded) answer(guarded);
        },
        Qt::QueuedConnection);
}

void ModalScript::dismiss(QWidget* window)
{
    // Progress dialogs are canceled, other dialogs rejected, and anything else, such as a menu,
    // closed.
    answerLater(window, [](QWidget* w) {
        if (auto* progress = qobject_cast<QProgressDialog*>(w))
            progress->cancel();
        else if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else
            w->close();
    });
}
