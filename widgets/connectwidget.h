/*
 * Holds the whole connection picker: one radio button per port type chooses a page of portStack,
 * and each page's grid layout is rebuilt by setHorizontal or setVertical whenever the terminal or
 * network mode changes which widgets it shows. Network mode swaps each page's single-address
 * editor for a list edit. Terminal mode shows the serial speed and the open-port action. The
 * Search buttons run explorers that write the chosen unit back into those editors. loadSettings
 * and saveSettings move every field to and from one INI group.
 */
#pragma once

#include <QBoxLayout>
#include <QFrame>
#include <QString>
#include <QStringList>

class QAction;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class SerialSpinBox;

// The frame in which the user picks the kind of link and the unit's address, or in network mode a
// list of addresses. port() and address()/addresses() give the two texts the port layer takes. The
// choice is kept in "conf.ini" in the program's application-data folder, under the settings group.
class ConnectWidget : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool terminal READ isTerminal WRITE setTerminal)
    Q_PROPERTY(bool network READ isNetworkMode WRITE setNetwork)
    Q_PROPERTY(Direction orientation READ orientation WRITE setOrientation)
    Q_PROPERTY(PortTypes defaultPort READ portIndex WRITE setDefaultPort)

public:
    // The values equal QBoxLayout's directions, so an orientation maps straight onto mainLayout's
    // direction.
    enum Direction : int { Horizontal = QBoxLayout::LeftToRight, Vertical = QBoxLayout::TopToBottom };
    Q_ENUM(Direction)
    enum PortTypes : int { TcpPort = 0, ComPort = 1, GpibPort = 2, VisaPort = 3 };
    Q_ENUM(PortTypes)

    explicit ConnectWidget(QWidget* parent = nullptr);
    ~ConnectWidget() override;

    QString port() const;
    QString address() const;
    QString ipAddress() const;
    QStringList addresses() const;
    int speed() const;

    void setIp(const QString& ip);
    void setConnection(const QString& port, const QString& address);

    bool isNetwork() const;
    PortTypes portIndex() const;
    void setDefaultPort(PortTypes type);

    // Modes and layout.
    void setTerminal(bool on);
    // Reads the open-port action's visibility, which serves as the terminal flag.
    bool isTerminal() const;
    // Turning this on only permits network mode and leaves the check box as it is. Turning it off
    // also unchecks the box through setNetworkMode(false).
    void setNetwork(bool on);
    // True only when the permission flag is set and the network check box is checked.
    bool isNetworkMode() const;
    // Rebuilds every page grid for the given direction; any value other than Horizontal gives the
    // vertical layout.
    void setOrientation(Direction direction);
    Direction orientation() const;

    // Port-type buttons.
    void setTcpOnly();
    // Each *Only call leaves the user no port-type buttons, so the selected type can no longer be
    // changed from the frame.
    void setComOnly();
    void setGpibOnly();
    void setUsbTmcOnly();
    // Hides the other buttons; if the page or type that was current gets hidden, the selection
    // falls back to TCP.
    void setTcpComOnly();
    void setTcpComGpibOnly();
    void setGpibVisible(bool visible);
    void setVisaVisible(bool visible);
    void setUsbTmcVisible(bool visible);

    // Settings.
    void setUseSettings(bool on);
    void setSettingsGroup(const QString& group);
    void setSettingsFile(const QString& file);
    // Unlike the two setters above, this one also loads the settings right away.
    void setSettings(const QString& file, const QString& group);
    void loadSettings();
    void saveSettings();
    QString settingsFilePath() const;

    // The serial ports present now, sorted.
    static QStringList availableComPorts();

    // Reads an address list ("1;3:5;9" or "0:20:5") into its items, first occurrence kept. Numbers
    // are read in the given base; a range never goes past highest. Items come back as text in the
    // same base (upper case).
    static QStringList parseAddressList(const QString& text, int base = 10, int highest = 255);

signals:
    void connectionQuery(const QString& port, const QString& address);
    void connectionQuery(const QString& port, const QStringList& addresses);
    void disconnectionQuery();
    void dbgProgress(const QString& text);

public slots:
    void setNetworkMode(bool on);
    // A no-argument slot, equal to setNetworkMode(true), for signals that carry no value.
    void setNetworkMode();
    void setVertical();
    void setHorizontal();
    void emitConnectionQuery();
    void emitDisconnectionQuery();
    void showSerialMenu();
    void updateComPorts();
    void setGPIB();
    void setCOM();
    void setTCP();
    void setVisa();
    void setUsbTmc();
    void setPort(const QString& port);
    void setAddress(const QString& address);
    void searchGpibNetwork();
    void searchSerialNetwork();
    void searchTcpNetwork();
    void searchVisaNetwork();

private:
    void createPortTypeButtons();
    void createTcpPage();
    void createSerialPage();
    void createGpibPage();
    void createVisaPage();
    void createPortStack();
    void createMainLayout();
    void connectSignals();
    void setDefaults();
    void setPortType(int type);
    // Empties the four page grids but keeps their widgets, so a layout can place them again.
    void takePagesApart();
    void layOut();
    void selectSerialPort(const QString& name);
    void selectSpeed(const QString& speed);
    // Switches to TCP only when the given page is the current one.
    void fallBackFromPage(int page);
    void fallBackFromUsbTmc();
    void hidePortTypeButtons();

    // Reapplied by layOut after every mode change.
    Direction orientationValue = Vertical;
    // Permission for network mode; the check box must also be checked before isNetworkMode reports
    // it.
    bool network = false;
    QMenu* serialMenu = nullptr;
    QAction* updateAction = nullptr;
    // Its visibility doubles as the terminal flag, and its checked state disables the serial
    // address while in terminal mode.
    QAction* openPortAction = nullptr;
    // When empty, settingsFilePath falls back to the application-data file.
    QString settingsFile;
    QString settingsGroup;
    QStackedWidget* portStack = nullptr;
    QBoxLayout* mainLayout = nullptr;
    QGridLayout* gpibGrid = nullptr;
    QGridLayout* serialGrid = nullptr;
    QGridLayout* tcpGrid = nullptr;
    QGridLayout* visaGrid = nullptr;
    QCheckBox* checkBox_network = nullptr;
    QRadioButton* radioButton_tcp = nullptr;
    QRadioButton* radioButton_serial = nullptr;
    QRadioButton* radioButton_gpib = nullptr;
    QRadioButton* radioButton_visa = nullptr;
    QRadioButton* radioButton_usbTmc = nullptr;
    // The four octets; the TCP scan joins the first three into the network prefix, and network
    // mode hides the fourth.
    QSpinBox* spinBox_ip[4] = {};
    QLabel* label_ip = nullptr;
    QLineEdit* lineEdit_tcpNetwork = nullptr;
    QPushButton* pushButton_searchTcp = nullptr;
    QComboBox* comboBox_serialPort = nullptr;
    QComboBox* comboBox_speed = nullptr;
    QLabel* label_serialPort = nullptr;
    QLabel* label_serialAddress = nullptr;
    QLabel* label_speed = nullptr;
    SerialSpinBox* spinBox_serialAddress = nullptr;
    QLineEdit* lineEdit_serialNetwork = nullptr;
    QPushButton* pushButton_searchSerial = nullptr;
    QPushButton* pushButton_updatePorts = nullptr;
    QLabel* label_gpibType = nullptr;
    QLabel* label_gpibName = nullptr;
    QLabel* label_gpibAddress = nullptr;
    QComboBox* comboBox_gpibType = nullptr;
    QLineEdit* lineEdit_gpibName = nullptr;
    QSpinBox* spinBox_gpibAddress = nullptr;
    QPushButton* pushButton_searchGpib = nullptr;
    QLineEdit* lineEdit_gpibNetwork = nullptr;
    QLabel* label_visa = nullptr;
    QLineEdit* lineEdit_visaName = nullptr;
    QPushButton* pushButton_searchVisa = nullptr;
    // On by default.
    bool useSettings = true;
};
