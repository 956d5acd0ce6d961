#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QAction;
class QColor;
class QFile;
class QMenu;
class QProgressDialog;
class QTimer;
class Ui_Vexoload;

namespace ovelto {
class QOvInterface;
class PacedProgress;
}

// How an automatic configuration save ended. The update run tells the outcomes apart by this
// value, never by the text, so a folder name cannot change it.
struct ConfigSave {
    enum Outcome { Saved, CommunicationFailed, FileError, Aborted };

    Outcome outcome = FileError;
    QString path; // the written file when saved

    bool saved() const { return outcome == Saved; }
    // The path when saved, else "except error", "error" or "aborted".
    QString text() const;
};

// The Vexoload main window: the unit table, the connection chooser, the program file, the status
// pane and the operations on units (connect, configuration save and restore, reconnection).
class Vexoload : public QMainWindow {
    Q_OBJECT

public:
    explicit Vexoload(QWidget* parent = nullptr, QWidget* dialogParent = nullptr);
    // Preset to one port and address, and connected at once.
    Vexoload(QWidget* parent, const QString& port, const QString& address, QWidget* dialogParent);
    ~Vexoload() override;

    void setDefaultPath(const QString& path);
    void setH86Path(const QString& path);

    // Unit table.
    void initUnitTable();
    void fillUnitTable(const QString& address, const QString& cpuCard, const QString& version,
                       const QString& status);
    void colourRow(int row, const QColor& colour);
    void checkSoftwareCompatibility(const QString& programPath);
    // Connect records each row's port name and full unit address in its Address item, so that
    // later actions on the row reach that unit whatever the connection chooser shows meanwhile.
    enum RowData { PortNameRole = Qt::UserRole, AddressRole };
    // The port name and full unit address of a row.
    QString rowPortName(int row) const;
    QString rowAddress(int row) const;

    // Configuration files.
    ConfigSave readUnitConfiguration(ovelto::QOvInterface* unit);
    ConfigSave createConfigFile(const QStringList& lines, const QString& baseName);
    bool restoreConfiguration(ovelto::QOvInterface* unit, const QString& filePath, bool reset);
    void save719ConfigInSdCard(ovelto::QOvInterface* unit);

    // Reconnection after a restart of the unit.
    bool tryReconnect(ovelto::QOvInterface* unit, QProgressDialog* dialog, bool relock);
    bool resetUnit(ovelto::QOvInterface* unit);

    // Copies a file to every listed unit over SSH.
    void uploadFileOverSsh();
    void openSshAndPush(const QString& host, const QString& localPath);

    // Waits the given time (shortened by the wait-scale setting) while the event loop runs.
    void wait(int ms);
    int countFileLines(QFile* file);

    // Bounds of the unit dialogues that would otherwise never end.
    static constexpr int maxSettingsLines = 20000;
    static constexpr int maxSdCardPolls = 600;

    // CPU software loads: true once the card runs the new software and is locked again.
    // Line by line over SCPI (cards 712 and 718 from an Intel-HEX file, 719 from a binary image).
    bool loadSoftware712(ovelto::QOvInterface* unit, QFile* file);
    bool loadSoftware718(ovelto::QOvInterface* unit, QFile* file);
    bool loadSoftware719(ovelto::QOvInterface* unit, QFile* file);
    // By SSH copy: card 719 (crash-flash with the plain or the modbus code) and card 720.
    bool load719softwareSSH(ovelto::QOvInterface* unit, QFile* file);
    bool load719softwareSSHModbus(ovelto::QOvInterface* unit, QFile* file);
    bool loadSoftware720(ovelto::QOvInterface* unit, QFile* file);
    // The longest program line a line-by-line load reads at once (line end included).
    static constexpr int maxProgramLineRead = 500;

signals:
    void currentSoftProgress(int value);
    void currentProgress(int value);
    void maxSoftProgress(int value);
    void maxProgress(int value);
    void statusChanged(const QString& text);
    void aborted();

public slots:
    void on_actionAbout_triggered();
    void on_actionDefault_path_triggered();
    void on_actionDon_t_save_triggered();
    void on_actionSave_automatically_in_default_path_triggered();
    void on_pushButton_connect_clicked();
    void on_pushButton_h86_clicked();
    void on_pushButton_start_clicked();
    void removeUnitFromVexoList();
    void saveConfigIntoFile();
    void loadConfigFromFile();
    void showVexoListMenu(const QPoint& point);
    void globalProgress(int value);
    void refreshTextEditStatus();

protected:
    // Keeps the controls that start an exchange disabled while a long operation runs on the
    // event loop, and gives them back their previous state afterwards.
    enum class BusyWork { Update, ConfigurationLoad };
    class BusyControls {
    public:
        BusyControls(Vexoload& window, BusyWork work);
        ~BusyControls();
        BusyControls(const BusyControls&) = delete;
        BusyControls& operator=(const BusyControls&) = delete;

    private:
        std::vector<std::pair<QPointer<QWidget>, bool>> widgets;
        Vexoload& window;
        bool menuWasEnabled;
        BusyWork workBefore;
    };

    Ui_Vexoload* ui;
    bool unitsListed = false;
    bool programFileChosen = false;
    QString h86Path;
    QString defaultPath;
    QMenu* unitMenu = nullptr;
    QAction* saveConfigAction = nullptr;
    QAction* loadConfigAction = nullptr;
    QAction* removeUnitAction = nullptr;
    int progressOffset = 0;
    QWidget* dialogParent = nullptr;
    // Long operations under way on the event loop (START, a configuration load).
    int busyOperations = 0;
    BusyWork busyWork = BusyWork::Update;
    // What the user can do about a close refused while a long operation runs.
    QString closeRefusal() const;
    // A line loop shows its position itself, only when the dialog's bar would show it differently.
    bool lineLoopRunning = false;
    // The overall progress bar: a line load emits a position a line, and the bar takes one only
    // when it shows differently, painting at most once a frame.
    std::unique_ptr<ovelto::PacedProgress> overallBar;
    // Sets the overall bar at once, whatever it showed.
    void setOverallProgressNow(int value);

    // While a long operation runs, the window stays: the operation would go on unseen.
    void closeEvent(QCloseEvent* event) override;

private:
    void initWindow(QWidget* dialogParent);
    void readSettings();
    void writeSettings();
    void updateStartButton();
    // "syst:set ?" then "syst:set:next ?" until an answer holds "END"; throws on a failure or
    // when the unit passes maxSettingsLines without ending its list.
    QStringList readSettingsDump(ovelto::QOvInterface* unit, bool processEvents);
    // Whether every line of the file fits one read of maxProgramLineRead; the file is read from its
    // start and left at its end.
    static bool linesFitReadLimit(QFile* file);
    // The program file START is about to load: readable, not empty, and (for line-by-line cards)
    // made of lines that fit one read.
    bool programFileUsable(const QString& path);
    // Lines of the Intel-HEX form of a binary image; 0 when it gives none.
    static int binaryImageLineCount(const QString& path);

    // The loads' shared steps.
    enum class LineCard { Card712, Card718, Card719 };
    bool loadLineByLine(LineCard card, ovelto::QOvInterface* unit, QFile* file);
    bool load719OverSsh(ovelto::QOvInterface* unit, QFile* file, const QString& code, bool modbus);
    // Identifies the card and unlocks it with the access code; empty when the card says "20", else
    // the refusal's status text. A 712 reads the error code after the access code, the others look
    // for "No Error".
    QString unlockCard(ovelto::QOvInterface* unit, const char* card, const QString& code, bool byErrorCode,
                       bool debugState);
    // The load's progress dialog, shown, with the status texts as its label (and the line
    // position as its value when followProgress).
    QProgressDialog* showLoadDialog(ovelto::QOvInterface* unit, int maximum, bool followProgress);
    // From a restarting command on, the card restarts whatever was pressed: an Abort pressed before
    // it must not make the reconnection give up at once.
    static void forgetEarlierAbort(QProgressDialog* dialog);
    // One unit of the update run; returns when the unit has ended, whatever happened.
    void updateRow(int row, QFile* programFile, int lineCount);
};
