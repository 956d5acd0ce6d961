#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

// A small plain-text editor for files of SCPI commands, one command per line. "Send" hands the
// whole text on; the main window passes it to the console, which sends it line by line.
class Dialog_textEditor : public QDialog {
    Q_OBJECT

public:
    Dialog_textEditor(const QString& path, QWidget* parent = nullptr);

    bool isModified() const { return modified; }
    // Asks before unsaved changes are thrown away; true when there are none or the user agrees.
    bool mayClose();

signals:
    void writeTextRequested(const QString& text);
    void pathChanged(const QString& path);

public slots:
    void on_textEdit_textChanged();
    void newTxt();
    void openTxt();
    void saveTxt();
    void saveTxtAs();
    void saveAs(const QString& name);
    void updateTitle();
    void updateTxtHasChanged(bool available);
    void on_pushButton_send_clicked();

public:
    // Closing (the close button or Escape) asks first when the text holds unsaved changes. Overrides
    // QDialog's slot without a slot of its own.
    void reject() override;

protected:
    QString path;
    bool modified = false;
    QString fileName;
    QPlainTextEdit* textEdit;
};
