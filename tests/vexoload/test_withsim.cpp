// Run by scripts/with-sim beside vexoload-sim, in the folder and with the settings the script
// prepares: the window lists the simulated chassis, and saves and loads a configuration.
#include "vexoload.h"

#include "modalscript.h"
#include "program.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

class TestVexoloadWithSim : public QObject {
    Q_OBJECT

private slots:
    void listsSavesAndLoads()
    {
        Vexoload window;
        auto* table = window.findChild<QTableWidget*>("tableWidget_vexolist");
        auto* connect = window.findChild<QPushButton*>("pushButton_connect");
        QVERIFY(table && connect);
        {
            ModalScript none;
            connect->click();
            MODAL_SCRIPT_DONE(none);
        }
        QCOMPARE(table->rowCount(), 3);
        QStringList cards;
        for (int row = 0; row < 3; ++row)
            cards << table->item(row, 1)->text() + " " + table->item(row, 2)->text();
        QCOMPARE(cards, QStringList({"KX7120 3.12", "KX7180 4.02", "KX7120 3.10"}));

        const QString path = QDir::currentPath() + "/configs/first.cgi";
        QFile::remove(path);
        table->setCurrentCell(0, 0);
        QList<QAction*> actions = window.findChildren<QAction*>();
        auto action = [&](const QString& text) {
            for (QAction* candidate : actions)
                if (candidate->text() == text) return candidate;
            return static_cast<QAction*>(nullptr);
        };
        {
            ModalScript script;
            script.fileDialog(path).messageBox();
            action("Save configuration into file ...")->trigger();
            MODAL_SCRIPT_DONE(script);
            QCOMPARE(script.texts().last(), QString("Configuration successfully saved !"));
        }
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().endsWith(":SYST:SET:END\n"));

        ModalScript script;
        script.fileDialog(path).progress().messageBox();
        action("Load configuration from file ...")->trigger();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.texts().last(), QString("Configuration successfully loaded !"));
    }
};

int main(int argc, char** argv)
{
    ovelto::setProgram(ovelto::Program::Vexoload);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexoload"));
    TestVexoloadWithSim test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_withsim.moc"
