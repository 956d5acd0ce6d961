/*
 * Implements a push button bound to one command string and a grid dialog that edits many such
 * buttons at once. A button keeps its command in functionText. setFunction sets it from code and
 * reads the send flag from a trailing line end. set() sets it through the modal edit dialog, where
 * the flag comes from the yes/no radio pair. Clicking emits clicked(QString) with every "&"
 * removed. ButtonsManager fills one grid row per button from function(), and buttons() builds new,
 * parentless buttons from the rows not marked for removal, leaving the original buttons unchanged.
 */
#include "editablepushbutton.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QVBoxLayout>

#include <limits>

namespace {

// A function ending with this counts as a complete command line; both dialogs show that ending as
// the send choice.
const QString lineEnd = QStringLiteral("\n");

QString withoutLineEnds(QString text)
{
    // Removes every line end, not only the trailing one, so the label stays on one line.
    return text.remove(QLatin1Char('\n'));
}

// A line edit that holds a whole command: by default it would cut it to 32,767 characters.
QLineEdit* commandLine(const QString& text, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setText(text);
    return edit;
}

} // namespace

// The initialiser list relies on the header's member order: contextMenu is built before setAction
// uses it, and editDialog before the widgets parented to it.
EditablePushButton::EditablePushButton(QWidget* parent, bool removable)
    : QPushButton(parent), contextMenu(new QMenu(this)),
      setAction(contextMenu->addAction(QStringLiteral("set button function"))), editDialog(new QDialog(this)),
      dialogLayout(new QVBoxLayout), choiceLayout(new QHBoxLayout),
      commandEdit(commandLine(QString(), editDialog)),
      sendLabel(new QLabel(QStringLiteral("Send command ? "), editDialog)),
      yesButton(new QRadioButton(QStringLiteral("yes"), editDialog)),
      noButton(new QRadioButton(QStringLiteral("no"), editDialog)),
      dialogButtons(
          new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, editDialog))
{
    connect(setAction, &QAction::triggered, this, &EditablePushButton::set);
    setRemovable(removable);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &EditablePushButton::showCustomContextMenu);
    // This is QAbstractButton's clicked(bool); sendScpiCmd then emits the class's own
    // clicked(QString) overload.
    connect(this, &QAbstractButton::clicked, this, &EditablePushButton::sendScpiCmd);

    setToolTip(QStringLiteral("right-click to set button function"));

    // The two radio buttons share this widget as parent, so they form one exclusive pair.
    yesButton->setChecked(true);
    choiceLayout->addWidget(sendLabel);
    choiceLayout->addWidget(yesButton);
    choiceLayout->addWidget(noButton);
    dialogLayout->addWidget(commandEdit);
    dialogLayout->addLayout(choiceLayout);
    dialogLayout->addWidget(dialogButtons);
    // The dialog takes ownership of the layout, which holds the nested choice row.
    editDialog->setLayout(dialogLayout);
    connect(dialogButtons, &QDialogButtonBox::accepted, editDialog, &QDialog::accept);
    connect(dialogButtons, &QDialogButtonBox::rejected, editDialog, &QDialog::reject);
}

// For example, "*IDN?\n" shows the label "*IDN?" and checks yes, while "MEAS" checks no; changed()
// is not emitted.
void EditablePushButton::setFunction(const QString& function)
{
    functionText = function;
    showLabel(withoutLineEnds(function));
    commandEdit->setText(function);
    if (function.endsWith(lineEnd))
        yesButton->setChecked(true);
    else
        noButton->setChecked(true);
}

bool EditablePushButton::set()
{
    // On cancel, false is returned and the function, label and shortcut stay as they were.
    if (editDialog->exec() != QDialog::Accepted) return false;
    // simplified() trims the ends and collapses inner runs of whitespace, so "  *RST  " with yes
    // checked is stored as "*RST\n". The label is shown before the line end is appended.
    functionText = commandEdit->text().simplified();
    showLabel(functionText);
    if (yesButton->isChecked()) functionText += lineEnd;
    return true;
}

void EditablePushButton::showLabel(const QString& label)
{
    const QString shown = fontMetrics().elidedText(
        label, Qt::ElideRight, fontMetrics().averageCharWidth() * labelCharacters, Qt::TextShowMnemonic);
    setText(shown);
    // The keyboard letter may lie in the part cut away.
    if (shown != label) setShortcut(QKeySequence::mnemonic(label));
}

void EditablePushButton::showCustomContextMenu()
{
    contextMenu->exec(QCursor::pos());
}

void EditablePushButton::sendScpiCmd()
{
    // A button with no function sends nothing.
    if (functionText.isEmpty()) return;
    // Every "&" is dropped, not only the mnemonic one: "&Read\n" is sent as "Read\n".
    emit clicked(QString(functionText).remove(QLatin1Char('&')));
}

void EditablePushButton::setRemovable(bool removable)
{
    // Deleting the action also takes it out of the menu; a null removeAction is left as is.
    if (!removable) {
        delete removeAction;
        removeAction = nullptr;
        return;
    }
    // Guards against adding a second remove action on repeated calls.
    if (removeAction) return;
    removeAction = contextMenu->addAction(QStringLiteral("remove"));
    connect(removeAction, &QAction::triggered, this, &EditablePushButton::removeQuery);
}

void EditablePushButton::setEditable(bool editable)
{
    // UniqueConnection keeps the connection made in the constructor from being doubled;
    // disconnecting makes a right click do nothing.
    if (editable)
        connect(this, &QWidget::customContextMenuRequested, this, &EditablePushButton::showCustomContextMenu,
                Qt::UniqueConnection);
    else
        disconnect(this, &QWidget::customContextMenuRequested, this,
                   &EditablePushButton::showCustomContextMenu);
}

ButtonsManager::ButtonsManager(QWidget* parent) : QDialog(parent), grid(new QGridLayout)
{
    // Row 0 holds the headers, so button rows start at 1.
    grid->addWidget(new QLabel(QStringLiteral("Remove Button"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("SCPI Command"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Send Command"), this), 0, 2);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout;
    layout->addLayout(grid);
    layout->addWidget(box);
    setLayout(layout);
}

void ButtonsManager::setButtons(const QList<EditablePushButton*>& buttons)
{
    // Old rows are deleted first, so repeated calls do not stack rows.
    clearRows();
    int row = 1;
    for (const EditablePushButton* button : buttons) {
        const QString function = button->function();
        auto* remove = new QCheckBox(this);
        // simplified() drops the trailing line end from the shown command; the send box carries it
        // instead.
        QLineEdit* command = commandLine(function.simplified(), this);
        auto* send = new QCheckBox(this);
        send->setChecked(function.endsWith(lineEnd));
        grid->addWidget(remove, row, 0, Qt::AlignCenter);
        grid->addWidget(command, row, 1, Qt::AlignCenter);
        grid->addWidget(send, row, 2, Qt::AlignCenter);
        rowWidgets << remove << command << send;
        ++row;
    }
}

QList<EditablePushButton*> ButtonsManager::buttons() const
{
    QList<EditablePushButton*> result;
    // rowCount() does not shrink after clearRows(), so rows left over from earlier calls have
    // empty cells and are skipped below.
    for (int row = 1; row < grid->rowCount(); ++row) {
        auto cell = [&](int column) -> QWidget* {
            QLayoutItem* item = grid->itemAtPosition(row, column);
            return item ? item->widget() : nullptr;
        };
        auto* remove = qobject_cast<QCheckBox*>(cell(0));
        auto* command = qobject_cast<QLineEdit*>(cell(1));
        auto* send = qobject_cast<QCheckBox*>(cell(2));
        if (!remove || !command || !send || remove->isChecked()) continue; // a row cleared away
        QString function = command->text().simplified();
        if (send->isChecked()) function += lineEnd;
        // Each button is new and has no parent, so the caller owns it.
        auto* button = new EditablePushButton;
        button->setFunction(function);
        result << button;
    }
    return result;
}

void ButtonsManager::clearRows()
{
    // Deleting a widget takes it out of the grid, which leaves its cells empty.
    qDeleteAll(rowWidgets);
    rowWidgets.clear();
}
