#pragma once

#include <QDialog>
#include <QList>
#include <QPushButton>
#include <QString>

class QAction;
class QCheckBox;
class QDialogButtonBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QVBoxLayout;

// A push button bound to one SCPI command, its function. A "&" in the function marks the label's
// keyboard letter and is dropped when the command is sent; a trailing "\n" makes the function a
// complete command line. The user edits the function through the button's context menu.
class EditablePushButton : public QPushButton {
    Q_OBJECT

public:
    explicit EditablePushButton(QWidget* parent = nullptr, bool removable = true);

    QString function() const { return functionText; }
    void setRemovable(bool removable);
    void setEditable(bool editable);

signals:
    // The command to send, every "&" removed. Overloads QAbstractButton::clicked(bool).
    void clicked(const QString& command);
    void changed();
    void removeQuery();

public slots:
    void setFunction(const QString& function);
    bool set();
    void showCustomContextMenu();
    void sendScpiCmd();

protected:
    QString functionText;
    QMenu* contextMenu;
    QAction* setAction;
    QAction* removeAction = nullptr;
    QDialog* editDialog;
    QVBoxLayout* dialogLayout;
    QHBoxLayout* choiceLayout;
    QLineEdit* commandEdit;
    QLabel* sendLabel;
    QRadioButton* yesButton;
    QRadioButton* noButton;
    QDialogButtonBox* dialogButtons;

private:
    // Shows the label cut to at most labelCharacters average characters: a long command's label
    // stays within the column beside the console.
    static constexpr int labelCharacters = 40;
    void showLabel(const QString& label);
};

// Lists command buttons in a grid (remove box, command, send box) for editing in one go; buttons()
// gives new buttons for the rows kept.
class ButtonsManager : public QDialog {
    Q_OBJECT

public:
    explicit ButtonsManager(QWidget* parent = nullptr);

    void setButtons(const QList<EditablePushButton*>& buttons);
    QList<EditablePushButton*> buttons() const;
    void clearRows();

private:
    QGridLayout* grid;
    QList<QWidget*> rowWidgets;
};
