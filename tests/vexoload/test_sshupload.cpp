// The SSH upload to every listed unit, against Debian's OpenSSH server in the private namespace of
// tests/ssh/with-sshd (every loopback address reaches it; root's home is a fresh folder).
#include "vexoloadtest.h"

#include "connectwidget.h"
#include "modalscript.h"
#include "roothome.h"
#include "testenvironment.h"

#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

class TestVexoloadSshUpload : public QObject {
    Q_OBJECT

private slots:
    void init() { folders = std::make_unique<VexoloadFolders>(); }
    void cleanup() { folders.reset(); }

    void pushesTheFileToEveryUnit()
    {
        folders->seedTcpUnits("127.0.8.60", "60;61");
        TestWindow window;
        const QString path = folders->home() + "/package.tar.gz";
        const QByteArray content("image bytes \x01\x02\x03", 15);
        QVERIFY(TestFolders::writeAll(path, content));
        const QString remote = QString::fromStdString(rootHome()) + "/package";
        QFile::remove(remote);

        ModalScript script;
        script.fileDialog(path);
        window.uploadFileOverSsh();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.h86Path, path);
        // Pushed under its base name with every permission (less the server's umask).
        QCOMPARE(TestFolders::readAll(remote), content);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(remote).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0755, mode_t(0755));
    }

    void firstFailureEndsTheLoop()
    {
        // No interface but loopback in the namespace: this network is unreachable.
        folders->seedTcpUnits("10.254.254.1", "1;2");
        TestWindow window;
        const QString path = folders->home() + "/file.bin";
        QVERIFY(TestFolders::writeAll(path, "x"));
        ModalScript script;
        script.fileDialog(path).messageBox();
        window.uploadFileOverSsh();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles().last(), QString("SSH error"));
        QCOMPARE(script.windows().size(), 2);
    }

    void cancelledDialogSendsNothing()
    {
        folders->seedTcpUnits("127.0.8.62", "62");
        TestWindow window;
        const QString before = window.h86Path;
        ModalScript script;
        script.fileDialog(QString());
        window.uploadFileOverSsh();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.h86Path, before);
    }

private:
    std::unique_ptr<TestFolders> folders;
};

OVELTO_QT_TEST_MAIN(TestVexoloadSshUpload, ovelto::Program::Vexoload, "Vexoload")
#include "test_sshupload.moc"
