#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>

class EditablePushButton;
class QCloseEvent;
class QResizeEvent;
class QShowEvent;
class Ui_Terminal;

// Vexodesk's main window: the connection chooser, the console, the line delay, the column of command
// buttons, the command-file editor launcher and the program's settings. The window never touches a
// port itself: the console opens it and reports the connection state.
class Terminal : public QMainWindow {
    Q_OBJECT

public:
    explicit Terminal(QWidget* parent = nullptr);
    ~Terminal() override;

public slots:
    void on_pushButton_connect_clicked();
    void on_pushButton_disconnect_clicked();
    void on_pushButton_openTextEditor_clicked();
    void setIcon(bool connected);
    void showButtonsWidgetMenu();
    void removeButton();
    void removeAllButtons();
    void setFilePath(QString path);
    void about();
    void help();
    void resizeScrollArea();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Brings the window inside its screen's free area when a saved geometry would leave it outside.
    void showEvent(QShowEvent* event) override;
    // Asks for each command-file editor with unsaved changes before the window goes.
    void closeEvent(QCloseEvent* event) override;

    void connectSignals();
    void loadSettings();
    void saveSettings();
    QString loadFilePath();
    EditablePushButton* addButton();
    void setButtons(const QList<EditablePushButton*>& buttons);

    Ui_Terminal* ui;
    QString settingsFilePath;
    QList<EditablePushButton*> userButtons;

private:
    void keepOnScreen();
    void placeButton(EditablePushButton* button, Qt::ConnectionType type);
};
