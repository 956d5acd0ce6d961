#pragma once

#include <QColor>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>

class QFile;
class QIODevice;
class QPoint;
class QProgressDialog;
class QSettings;
class Ui_Slotload;

namespace ovelto {
class QOvInterface;
class PacedProgress;
}

// The Slotload main window: the connection chooser, the module model to look for, the table of the
// modules found, the program file (CPU or FPGA), the status pane and the operations on modules.
class Slotload : public QMainWindow {
    Q_OBJECT

public:
    explicit Slotload(QWidget* parent = nullptr, QWidget* dialogParent = nullptr);
    // Preset to one port, address and module model, and searched at once.
    Slotload(QWidget* parent, const QString& port, const QString& address, const QString& moduleName,
             QWidget* dialogParent);
    ~Slotload() override;

    // Module table: one row per module found.
    enum Column {
        AddressColumn,
        SlotColumn,
        TypeColumn,
        ModeColumn,
        VZColumn,
        VLColumn,
        VCColumn,
        StatusColumn
    };
    void setupModuleTable();
    void clearModuleTable();
    void addModuleRow(const QString& address, const QString& slot, const QString& type, const QString& mode,
                      const QString& vZ, const QString& vL, const QString& vC, const QString& status);
    int rowCount() const;
    QString rowAddress(int row) const;
    QString rowSlot(int row) const;
    QString rowType(int row) const;
    QString rowMode(int row) const;
    QString rowVZ(int row) const;
    QString rowVL(int row) const;
    QString rowVC(int row) const;
    QString rowStatus(int row) const;
    void setRowAddress(int row, const QString& text);
    void setRowSlot(int row, const QString& text);
    void setRowType(int row, const QString& text);
    void setRowMode(int row, const QString& text);
    void setRowVZ(int row, const QString& text);
    void setRowVL(int row, const QString& text);
    void setRowVC(int row, const QString& text);
    void setRowStatus(int row, const QString& text, const QColor& colour);

    // The search records each row's port name and full unit address in its Address item, so that
    // later actions on the row reach that module's chassis whatever the connection chooser shows
    // meanwhile (the Address cell holds only the last field of a TCP address).
    enum RowData { UnitPortRole = Qt::UserRole, UnitAddressRole };
    void setRowUnit(int row, const QString& port, const QString& address);
    QString rowUnitPort(int row) const;    // empty for a row the search did not add
    QString rowUnitAddress(int row) const; // empty for a row the search did not add

    // Program file kind: "8xx" (.h86), "Z" (.hex), "FPGA" (.cor, .mcs) or empty, by the file name's
    // last suffix.
    static QString fileKind(const QString& path);
    bool checkCompatibility();
    void updateButtons();
    void checkFileName();
    // Checks a program or core file (opened read-only here when it is not open yet) before anything
    // is sent: a file the loading loops must not send is reported in the status pane ("Intel Hex
    // file error ...", then what is wrong and on which line) and in the log. True when refused.
    bool refusesProgramFile(QFile* file);
    // The unit's software version ("syst:vers ?"), its second word without dots: "KX 4.502 x" gives
    // 4502; 0 when there is no such number.
    int readSystemVersion(ovelto::QOvInterface* unit);

    // Module search.
    bool exploreUnit(ovelto::QOvInterface* unit);
    bool getModuleStatus(ovelto::QOvInterface* unit, int slot, int row);

    // Waits: `wait` lets the event loop run for ms (shortened by the wait-scale setting);
    // `waitCrashState` polls "z:crash ?" until the expected state, an error state, the maximum time
    // or the dialog's Cancel.
    void wait(int ms);
    bool waitCrashState(ovelto::QOvInterface* unit, int expected, int pollPeriod, int maxTime,
                        QProgressDialog* dialog, bool checkErrors);

    static int countLines(QIODevice* device);
    static int countLines(QFile& file);

    // Module flows. Each reports through the window's signals and returns true when the module is
    // in its loader (boot) or was updated (loads); the unit stays the caller's.
    bool bootModuleToLoader(ovelto::QOvInterface* unit, int slot);
    // Copies the loader parameters 5a and 5e to 64 and 68 on loaders below version 507; throws on a
    // failure, and on an answer that is no decimal number before anything is written.
    void migrateLoaderFloats(ovelto::QOvInterface* unit);
    bool loadCpuFile(ovelto::QOvInterface* unit, int slot, QFile* file);
    bool loadFpgaFile(ovelto::QOvInterface* unit, int slot, QFile* file);

signals:
    void currentSoftProgress(int value);
    void currentProgress(int value);
    void maxSoftProgress(int value);
    void maxProgress(int value);
    void statusChanged(const QString& text);
    void vexoMustBeRestarted(const QString& address);
    void aborted();

public slots:
    void on_actionAbout_triggered();
    void on_pushButton_start_clicked();
    void on_pushButton_h86_clicked();
    void on_pushButton_search_clicked();
    void onRadiobuttons_CPU_FPGA_clicked();
    void showModulesListMenu(const QPoint& point);
    void removeModule();
    void globalProgress(int value);
    void refreshTextEditStatus();
    void catchVexosToRestart(const QString& address);
    void traceLog(const QString& text);
    void viewLog();
    void on_actionShow_log_file_triggered();
    void on_bootToLoader_clicked();

protected:
    Ui_Slotload* ui;
    bool usbLink = false;
    int progressOffset = 0;
    QStringList unitsToRestart;
    QWidget* dialogParent = nullptr;

    QString readSettings();
    void saveSettings(const QString& path);
    QString readFileKind();
    void saveFileKind(const QString& value);
    void applyStoredType();
    bool isFpgaType();
    QString fileFilter() const;
    void setUsbLink(bool on);
    // Sets the overall progress bar at once, whatever it last showed.
    void setOverallProgressNow(int value);

private:
    void setupWindow(QWidget* dialogParent);
    void registerLog();
    // A settings or log file that cannot be written is said once in the status pane; the program
    // works on without it.
    void checkSettingsWritten(QSettings& settings);
    void sayLogNotWritten(const QString& fileName, const QString& reason);
    bool settingsFailureSaid = false;
    bool logFailureSaid = false;
    QString cellText(int row, int column) const;
    void setCellText(int row, int column, const QString& text);
    // The port name and full address of a row's chassis: as the search recorded them, else as the
    // connection chooser gives them now.
    QString rowUnitPortOrChosen(int row) const;
    QString rowUnitAddressOrChosen(int row) const;

    // The overall progress bar: a load emits a position a line, and the bar takes one only when it
    // would show it differently, painting at most once a frame.
    std::unique_ptr<ovelto::PacedProgress> overallBar;
};
