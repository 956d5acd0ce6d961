// SshSocket against Debian's OpenSSH server, run by tests/ssh/with-sshd in private namespaces: root
// logs in with the password "copperwind", and root's home (a private folder there) is an empty folder that
// this test reads and fills directly to set up and check the remote side.

#include "roothome.h"
#include "sshsocket.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

// Printers placed in Qt's namespace, so googletest finds them by argument-dependent lookup when an
// EXPECT_EQ on a QString or QStringList fails.
QT_BEGIN_NAMESPACE
// Readable QString and QStringList values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    // Each element is quoted and followed by a blank, so {"a", "b"} prints as {"a" "b" }.
    for (const QString& text : list) {
        PrintTo(text, os);
        *os << ' ';
    }
    *os << '}';
}
QT_END_NAMESPACE

namespace {

const QString user = QStringLiteral("root");
const QString password = QStringLiteral("copperwind");
// Every path built by remote() below starts here, and the server sees the same folder.
const QString home = QString::fromStdString(rootHome());

// Fills count bytes from a Mersenne Twister seeded with seed, keeping the low byte of each draw.
// The same seed always gives the same content, and different seeds (5 and 6 below) give different
// content of equal size.
QByteArray randomBytes(qsizetype count, unsigned seed)
{
    std::mt19937 generator(seed);
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(generator() & 0xFF);
    return bytes;
}

// Creates or truncates path and writes content whole. The ASSERTs only return from this helper, so
// a failed write is reported but the calling test carries on.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as "<unreadable>". That differs from every expected
    // content here, including an empty one, so a missing file never passes for an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Runs operation and returns the text of the ssh::SshException it throws, after checking that
// what() and getError() agree. When nothing is thrown it records a failure and returns an empty
// string, which the .empty() checks in the tests then flag too. Any other exception type passes
// through to googletest.
template <typename Operation> std::string sshFailure(Operation operation)
{
    try {
        operation();
    } catch (const ssh::SshException& e) {
        EXPECT_STREQ(e.what(), e.getError().c_str());
        return e.getError();
    }
    ADD_FAILURE() << "no ssh::SshException";
    return {};
}

class SshServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the variable set by the wrapper there is no server, so every test is skipped
        // rather than failed.
        if (!qEnvironmentVariableIsSet("WITH_SSHD"))
            GTEST_SKIP() << "needs the OpenSSH server of tests/ssh/with-sshd (run it through ctest)";
        ASSERT_TRUE(local.isValid());
        // Root's home starts empty for every test.
        QDir homeDir(home);
        // Hidden and system entries are listed too, so a .bashrc or .ssh folder left by one test
        // cannot change the next test's remote shell or client.
        for (const QFileInfo& entry :
             homeDir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            // A link to a folder goes through QFile::remove, which removes the link itself instead
            // of walking into the folder it points to.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    }

    static std::unique_ptr<SshSocket> connect(const char* host)
    {
        return std::make_unique<SshSocket>(QString::fromLatin1(host), user, password, 20);
    }

    // localPath names a file in the per-test QTemporaryDir on the client side; remote names a file
    // in root's home as the server sees it, which this process also reads directly.
    QString localPath(const char* name) const { return local.filePath(QString::fromUtf8(name)); }
    static QString remote(const char* name) { return home + QLatin1Char('/') + QString::fromUtf8(name); }

    QTemporaryDir local;
};

TEST_F(SshServer, RefusedAuthenticationFailsTheConstruction)
{
    const std::string wrongPassword = sshFailure(
        [] { SshSocket socket(QStringLiteral("127.0.6.1"), user, QStringLiteral("brasswind"), 20); });
    // A wrong password and an unknown user must each make the constructor throw with a non-empty
    // message. The login that follows shows the server itself works, so these failures come from
    // the credentials.
    EXPECT_FALSE(wrongPassword.empty());
    const std::string unknownUser = sshFailure(
        [] { SshSocket socket(QStringLiteral("127.0.6.1"), QStringLiteral("nosuchuser"), password, 20); });
    EXPECT_FALSE(unknownUser.empty());

    // The server is fine: the right password gets in.
    EXPECT_EQ(connect("127.0.6.1")->executeWithOutput(QStringLiteral("whoami")), QStringLiteral("root\n"));
}

// A second OpenSSH server, a variant of the wrapper's, for as long as it lives.
class ExtraServer {
public:
    // settings come first (for most keywords sshd takes the first value); the listening address
    // replaces the wrapper's.
    ExtraServer(const QByteArray& listenAddress, const QByteArray& settings)
    {
        QByteArray config = settings + "\nPidFile /run/with-sshd/extra.pid\n" +
                            readFile(qEnvironmentVariable("WITH_SSHD_CONFIG"));
        config.replace("ListenAddress 0.0.0.0", "ListenAddress " + listenAddress);
        writeFile(QStringLiteral("/run/with-sshd/extra_config"), config);

        int fds[2];
        // If the pipe cannot be made, no sshd starts and listening stays false, which the test's
        // ASSERT then reports.
        if (pipe(fds) != 0) return;
        pid = fork();
        // In the child, sshd's standard error becomes the pipe's write end. -D keeps sshd in the
        // foreground so pid stays the server, and -e sends its log to standard error. If execl
        // fails, the child exits with 127.
        if (pid == 0) {
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", "/run/with-sshd/extra_config",
                  nullptr);
            _exit(127);
        }
        // The parent closes its write end so that getline sees end of file once sshd exits. A
        // server that dies before listening ends the loop with listening still false.
        close(fds[1]);
        log = fdopen(fds[0], "r");
        // sshd says so once it listens.
        char* line = nullptr;
        size_t size = 0;
        // getline grows line as needed; it is freed once, after the loop.
        while (getline(&line, &size, log) > 0) {
            if (std::strstr(line, "Server listening on")) {
                listening = true;
                break;
            }
        }
        std::free(line);
    }
    ~ExtraServer()
    {
        // pid stays -1 when no child was started. Otherwise SIGTERM stops the server and waitpid
        // reaps it before the pipe is closed.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (log) std::fclose(log);
    }

    bool listening = false;

private:
    pid_t pid = -1;
    std::FILE* log = nullptr;
};

TEST_F(SshServer, PartlyAcceptedAuthenticationFailsTheConstruction)
{
    // On IPv6's loopback address a server that wants a key after the password.
    ExtraServer server("::1", "AuthenticationMethods password,publickey\nPubkeyAuthentication yes");
    // AuthenticationMethods password,publickey needs both methods in turn, so a password alone is
    // only a partial success. The constructor must throw on that; the text is not checked, but
    // sshFailure still flags a missing exception.
    ASSERT_TRUE(server.listening);
    sshFailure([] { SshSocket socket(QStringLiteral("::1"), user, password, 20); });
}

TEST_F(SshServer, NoServerFailsTheConstruction)
{
    // The server listens on IPv4 only: nothing answers on port 22 of IPv6's loopback address.
    const std::string text = sshFailure([] { SshSocket socket(QStringLiteral("::1"), user, password, 2); });
    EXPECT_FALSE(text.empty());
}

TEST_F(SshServer, FailingCommandStillGivesItsOutput)
{
    auto socket = connect("127.0.6.2");
    EXPECT_EQ(socket->host(), QStringLiteral("127.0.6.2"));
    // Exit status 3 is no error for either call: executeWithOutput returns standard output only,
    // without "err", and execute does not throw. A command with no output gives an empty string.
    EXPECT_EQ(socket->executeWithOutput(QStringLiteral("echo out; echo err >&2; exit 3")),
              QStringLiteral("out\n"));
    EXPECT_NO_THROW(socket->execute(QStringLiteral("echo out; exit 3")));
    EXPECT_EQ(socket->executeWithOutput(QStringLiteral("false")), QString());
}

TEST_F(SshServer, LongOutputArrivesWhole)
{
    auto socket = connect("127.0.6.3");
    QString expected;
    for (int i = 1; i <= 20000; ++i)
        expected += QString::number(i) + QLatin1Char('\n');
    // 20000 lines of 1 to 6 digits plus a newline make 108894 characters (9×2 + 90×3 + 900×4 +
    // 9000×5 + 10001×6), so the output must be gathered over many reads.
    EXPECT_EQ(socket->executeWithOutput(QStringLiteral("seq 1 20000")), expected);
}

TEST_F(SshServer, ExecuteReturnsOnceTheCommandHasRun)
{
    auto socket = connect("127.0.6.4");
    // "after" is written only after 100000 lines of output and a 0.2 s pause. Finding it right
    // after execute returns shows that execute waited for the command's end, not just its first
    // output.
    socket->execute(QStringLiteral("seq 1 100000; sleep 0.2; echo done > after"));
    EXPECT_EQ(readFile(remote("after")), QByteArray("done\n"));
}

TEST_F(SshServer, MuchOutputOnStandardErrorDoesNotStallTheCommand)
{
    // Standard error is not collected, but it must not fill the channel until the command stops.
    auto socket = connect("127.0.6.200");
    // 20000000 bytes of "x" go to standard error. If that stream were left unread, the remote side
    // would block once the channel window filled, and "done" would never come.
    const QString noisy = QStringLiteral("head -c 20000000 /dev/zero | tr '\\0' x >&2; ");
    EXPECT_EQ(socket->executeWithOutput(noisy + QStringLiteral("echo done")), QStringLiteral("done\n"));
    socket->execute(noisy + QStringLiteral("echo done > after"));
    EXPECT_EQ(readFile(remote("after")), QByteArray("done\n"));
}

TEST_F(SshServer, CommandOutlastingTheTimeoutFails)
{
    // Output that stops coming before the command ends is not its whole output.
    auto socket = connect("127.0.6.201");
    // With a 1 second timeout, both calls give up during sleep 3 and must throw, even though
    // "early" arrived first. Setting 20 back shows the same socket still runs commands afterwards.
    socket->setTimeout(1);
    EXPECT_FALSE(sshFailure([&] {
                     socket->executeWithOutput(QStringLiteral("echo early; sleep 3; echo late"));
                 }).empty());
    EXPECT_FALSE(sshFailure([&] { socket->execute(QStringLiteral("sleep 3")); }).empty());
    // The connection is still usable.
    socket->setTimeout(20);
    EXPECT_EQ(socket->executeWithOutput(QStringLiteral("echo ok")), QStringLiteral("ok\n"));
}

TEST_F(SshServer, LostConnectionFailsTheCommand)
{
    auto socket = connect("127.0.6.5");
    // The shell kills the server process of this connection after some output.
    const std::string text = sshFailure(
        [&] { socket->executeWithOutput(QStringLiteral("echo partial; kill -KILL $PPID; sleep 5")); });
    // The text must be non-empty: "partial" having arrived first does not turn the lost connection
    // into a result.
    EXPECT_FALSE(text.empty());
}

TEST_F(SshServer, SizesAndCounts)
{
    auto socket = connect("127.0.6.6");
    const QString tree = remote("tree of files");
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/a/b")));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/it's/c")));
    writeFile(tree + QStringLiteral("/one"), "1");
    writeFile(tree + QStringLiteral("/a/two"), "2");
    writeFile(tree + QStringLiteral("/a/b/three"), randomBytes(100000, 1));
    writeFile(tree + QStringLiteral("/it's/c/four"), "4");
    // countFiles counts regular files at every depth and no folders: four files under tree, one
    // under "it's", two under a. The names with a blank and an apostrophe must reach the remote
    // command intact.
    EXPECT_EQ(socket->countFiles(tree), 4);
    EXPECT_EQ(socket->countFiles(tree + QStringLiteral("/it's")), 1);
    EXPECT_EQ(socket->countFiles(remote("tree of files/a")), 2);

    // "du" counts kibibyte blocks in use.
    const QString three = tree + QStringLiteral("/a/b/three");
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(three).constData(), &info), 0);
    // st_blocks counts 512-byte units, and rounding up to kibibytes matches du; for example, 200
    // units give (102400 + 1023) / 1024 = 100. The 100000 bytes need at least 98 KiB (97.66
    // rounded up), and a missing file reports 0 instead of throwing.
    EXPECT_EQ(socket->remoteSize(three), int((info.st_blocks * 512 + 1023) / 1024));
    EXPECT_GE(socket->remoteSize(three), 98);
    EXPECT_EQ(socket->remoteSize(remote("missing")), 0);
}

void makeSocket(const QString& path)
{
    // Binding creates a socket file at path, and closing the descriptor leaves that file in place
    // for the listing.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // At most sun_path minus one bytes are copied, and the zeroed address keeps the terminating
    // zero.
    std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST_F(SshServer, ListingsDropTheDecorations)
{
    auto socket = connect("127.0.6.7");
    const QString dir = remote("list dir");
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/sub")));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/other dir")));
    writeFile(dir + QStringLiteral("/plain.txt"), "text");
    writeFile(dir + QStringLiteral("/run.sh"), "#!/bin/sh\n");
    ASSERT_TRUE(QFile::setPermissions(dir + QStringLiteral("/run.sh"), QFile::ReadOwner | QFile::ExeOwner));
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/sub"), dir + QStringLiteral("/link")));
    ASSERT_EQ(mkfifo(QFile::encodeName(dir + QStringLiteral("/pipe")).constData(), 0600), 0);
    makeSocket(dir + QStringLiteral("/sock"));
    writeFile(dir + QStringLiteral("/a=|b"), "");
    writeFile(dir + QStringLiteral("/at@home"), "");
    writeFile(dir + QStringLiteral("/x>y"), "");

    // "ls -F" marks links "@", executables "*", FIFOs "|" and sockets "="; "@", "*", ">" and "=|"
    // go wherever they stand, a lone "=" or "|" stays.
    EXPECT_EQ(socket->listFiles(dir),
              (QStringList{"ab", "athome", "link", "pipe|", "plain.txt", "run.sh", "sock=", "xy"}));
    // Folders appear only in listDirectories, without a "/" mark, while the link to sub counts as
    // a file. SetUp emptied home, so it holds only this test's folder and no plain files.
    EXPECT_EQ(socket->listDirectories(dir), (QStringList{"other dir", "sub"}));
    EXPECT_EQ(socket->listDirectories(home), (QStringList{"list dir"}));
    EXPECT_EQ(socket->listFiles(home), QStringList());
}

TEST_F(SshServer, RemoveFile)
{
    auto socket = connect("127.0.6.8");
    // The second name holds quotes, "$HOME", ";" and "*", which a shell would act on, so
    // removeFile must pass it literally. Removing a missing file must not throw.
    for (const char* name : {"plain-name_1.txt", "it's a \"name\" $HOME;*"}) {
        writeFile(remote(name), "content");
        socket->removeFile(remote(name));
        EXPECT_FALSE(QFileInfo::exists(remote(name))) << name;
    }
    EXPECT_NO_THROW(socket->removeFile(remote("missing")));
}

TEST_F(SshServer, ReadFile)
{
    auto socket = connect("127.0.6.9");
    // 102407 random bytes check that arbitrary byte values arrive unchanged. The empty file must
    // give an empty string, not an error.
    const QByteArray content = randomBytes(100 * 1024 + 7, 2);
    writeFile(remote("data.bin"), content);
    writeFile(remote("data with blanks.bin"), content.left(5000));
    writeFile(remote("empty"), QByteArray());

    EXPECT_EQ(socket->readFile(remote("data.bin")), content.toStdString());
    EXPECT_EQ(socket->readFile(remote("data with blanks.bin")), content.left(5000).toStdString());
    EXPECT_EQ(socket->readFile(remote("empty")), std::string());
}

TEST_F(SshServer, ShortReadFileFails)
{
    auto socket = connect("127.0.6.16");
    writeFile(remote("data.bin"), randomBytes(100, 8));
    // Root's shell reads ~/.bashrc for remote commands: there the SCP source announces 100 bytes
    // and sends 50.
    writeFile(remote(".bashrc"), "scp() { head -c 1 >/dev/null; printf 'C0644 100 data.bin\\n'; "
                                 "head -c 1 >/dev/null; head -c 50 /dev/zero; }\n");
    // Because the scp function shadows the scp program, each "head -c 1" consumes one byte the
    // client sends. The header then announces 100 bytes, and only 50 zeros follow before the
    // stream ends. readFile must report the shortfall with both counts.
    EXPECT_EQ(sshFailure([&] { socket->readFile(remote("data.bin")); }),
              "Incomplete transfer of " + remote("data.bin").toStdString() + ": 50 of 100 bytes received");
}

TEST_F(SshServer, AbsurdAnnouncedSizeFailsLikeAShortRead)
{
    auto socket = connect("127.0.6.202");
    writeFile(remote("data.bin"), randomBytes(100, 10));
    // The SCP source announces a petabyte and sends 50 bytes: nothing of that size is set aside.
    writeFile(remote(".bashrc"), "scp() { head -c 1 >/dev/null; printf 'C0644 1000000000000000 data.bin\\n'; "
                                 "head -c 1 >/dev/null; head -c 50 /dev/zero; }\n");
    // The expected text is the same as in the 100-byte case, with the announced size in it, so the
    // size is only reported as a number.
    EXPECT_EQ(sshFailure([&] { socket->readFile(remote("data.bin")); }),
              "Incomplete transfer of " + remote("data.bin").toStdString() +
                  ": 50 of 1000000000000000 bytes received");
}

TEST_F(SshServer, PushUnderBareNames)
{
    auto socket = connect("127.0.6.10");
    const QByteArray content = randomBytes(300 * 1024 + 1, 3);
    writeFile(localPath("program.bin"), content);
    writeFile(localPath("empty.bin"), QByteArray());

    // A bare remote name lands in root's home. The empty file checks a zero-length transfer, and a
    // missing local file must throw with the system's text for a missing file.
    socket->pushFile(localPath("program.bin"), QStringLiteral("program"), 0777);
    EXPECT_EQ(readFile(remote("program")), content);
    socket->pushFile(localPath("program.bin"), QStringLiteral("program copy's"), 0644);
    EXPECT_EQ(readFile(remote("program copy's")), content);
    socket->pushFile(localPath("empty.bin"), QStringLiteral("empty"), 0644);
    EXPECT_EQ(readFile(remote("empty")), QByteArray());

    EXPECT_EQ(sshFailure([&] { socket->pushFile(localPath("missing.bin"), QStringLiteral("x"), 0644); }),
              "No such file or directory");
}

int modeOf(const QString& path)
{
    struct stat info {};
    // Keeps the permission bits plus setuid, setgid and sticky (07777), so a mode such as 0750
    // compares exactly; -1 means stat failed.
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

TEST_F(SshServer, CopyIntoNestedFoldersAndPullBack)
{
    auto socket = connect("127.0.6.11");
    const QByteArray content = randomBytes(200 * 1024 + 3, 4);
    writeFile(localPath("image.bin"), content);

    // The folder argument is relative to root's home, and its missing levels are created. The mode
    // 0750 must end up on both the file and the folder cards/719.
    socket->copyFile(localPath("image.bin"), QStringLiteral("cards/719/next"), QStringLiteral("image.bin"),
                     0750);
    EXPECT_EQ(readFile(remote("cards/719/next/image.bin")), content);
    EXPECT_TRUE(QFileInfo(remote("cards/719")).isDir());
    EXPECT_EQ(modeOf(remote("cards/719/next/image.bin")), 0750);
    EXPECT_EQ(modeOf(remote("cards/719")), 0750);

    socket->copyFile(localPath("image.bin"), QStringLiteral("with blanks/and 'quotes'"),
                     QStringLiteral("a b.bin"), 0644);
    EXPECT_EQ(readFile(remote("with blanks/and 'quotes'/a b.bin")), content);

    ASSERT_EQ(chmod(QFile::encodeName(remote("cards/719/next/image.bin")).constData(), 0640), 0);
    int permissions = -1;
    // pullFile reports the remote mode through the optional pointer. Running chmod to 0640 first
    // makes that value differ from the 0750 the file was created with.
    socket->pullFile(remote("cards/719/next/image.bin"), localPath("pulled.bin"), &permissions);
    EXPECT_EQ(readFile(localPath("pulled.bin")), content);
    EXPECT_EQ(permissions, 0640);

    socket->pullFile(remote("with blanks/and 'quotes'/a b.bin"), localPath("pulled 2.bin"));
    EXPECT_EQ(readFile(localPath("pulled 2.bin")), content);

    writeFile(remote("empty"), QByteArray());
    writeFile(localPath("stale.bin"), "stale");
    // Pulling an empty remote file must truncate the existing local file, leaving no stale bytes.
    socket->pullFile(remote("empty"), localPath("stale.bin"));
    EXPECT_EQ(readFile(localPath("stale.bin")), QByteArray());

    const std::string text =
        sshFailure([&] { socket->pullFile(remote("empty"), localPath("no/such/folder/file.bin")); });
    // A local destination in a missing folder must fail with exactly this text.
    EXPECT_EQ(text, "Cannot open destination file : No such file or directory");
}

std::string mismatchText(const QString& localPath, const QString& remotePath)
{
    return "File transfert failed:\n\n\"" + localPath.toStdString() + "\"\n\nand\n\n\"" +
           remotePath.toStdString() + "\n\nmismatch.";
}

TEST_F(SshServer, ChangedFileIsAMismatch)
{
    auto socket = connect("127.0.6.12");
    writeFile(localPath("image.bin"), randomBytes(5000, 5));
    socket->pushFile(localPath("image.bin"), QStringLiteral("image"), 0644);
    // checkMd5 takes a remote path relative to home ("image") or absolute. Equal content passes;
    // after seed 6 replaces the local content, it must throw with mismatchText.
    EXPECT_NO_THROW(socket->checkMd5(localPath("image.bin"), QStringLiteral("image")));

    writeFile(localPath("image.bin"), randomBytes(5000, 6));
    EXPECT_EQ(sshFailure([&] { socket->checkMd5(localPath("image.bin"), QStringLiteral("image")); }),
              mismatchText(localPath("image.bin"), QStringLiteral("image")));

    // The remote side changed, and a remote file that is not there at all.
    socket->pushFile(localPath("image.bin"), QStringLiteral("image"), 0644);
    writeFile(remote("image"), "changed");
    EXPECT_EQ(sshFailure([&] { socket->checkMd5(localPath("image.bin"), remote("image")); }),
              mismatchText(localPath("image.bin"), remote("image")));
    // A missing remote file is also a mismatch with the same text, not a separate error.
    EXPECT_EQ(sshFailure([&] { socket->checkMd5(localPath("image.bin"), remote("missing")); }),
              mismatchText(localPath("image.bin"), remote("missing")));
}

TEST_F(SshServer, UpperCaseDigitsAreAMismatch)
{
    auto socket = connect("127.0.6.13");
    writeFile(localPath("image.bin"), randomBytes(5000, 7));
    socket->pushFile(localPath("image.bin"), QStringLiteral("image"), 0644);

    // Root's shell on the server reads ~/.bashrc for remote commands: there md5sum answers in
    // upper case.
    writeFile(remote(".bashrc"), "md5sum() { command md5sum \"$@\" | tr a-f A-F; }\n");
    const QString answer = socket->executeWithOutput(QStringLiteral("md5sum image"));
    const QByteArray digest =
        QCryptographicHash::hash(readFile(localPath("image.bin")), QCryptographicHash::Md5).toHex().toUpper();
    // This confirms the .bashrc override is in effect, so the mismatch expected below comes from
    // the upper-case digits alone.
    ASSERT_TRUE(answer.startsWith(QLatin1String(digest))) << answer.toStdString();

    EXPECT_EQ(sshFailure([&] { socket->checkMd5(localPath("image.bin"), QStringLiteral("image")); }),
              mismatchText(localPath("image.bin"), QStringLiteral("image")));
}

TEST_F(SshServer, ConnectionsInARow)
{
    for (int round = 0; round < 3; ++round) {
        auto socket = connect("127.0.6.14");
        // Three connections are opened and closed in turn, each answering with its own round
        // number.
        EXPECT_EQ(socket->executeWithOutput(QStringLiteral("echo %1").arg(round)),
                  QString::number(round) + "\n");
    }
    // Side by side, then one more after both are gone.
    auto first = connect("127.0.6.14");
    auto second = connect("127.0.6.14");
    EXPECT_EQ(second->executeWithOutput(QStringLiteral("echo b")), QStringLiteral("b\n"));
    // Dropping first must leave second working, and a fresh connection must still work after both
    // are gone.
    first.reset();
    EXPECT_EQ(second->executeWithOutput(QStringLiteral("echo c")), QStringLiteral("c\n"));
    second.reset();
    EXPECT_EQ(connect("127.0.6.14")->executeWithOutput(QStringLiteral("echo d")), QStringLiteral("d\n"));
}

TEST_F(SshServer, UsersSshConfigurationIsNotRead)
{
    // This test runs as root, whose home is the server's: a configuration there that would break
    // every connection.
    ASSERT_TRUE(QDir().mkpath(remote(".ssh")));
    // Each line would break a client that reads it: a ProxyCommand that fails, another port and
    // another user. whoami answering root shows none of them applied.
    writeFile(remote(".ssh/config"), "Host *\n  ProxyCommand /bin/false\n  Port 2222\n  User nobody\n");
    EXPECT_EQ(connect("127.0.6.17")->executeWithOutput(QStringLiteral("whoami")), QStringLiteral("root\n"));
}

TEST_F(SshServer, ThreadsShareOneConnectionInTurn)
{
    auto socket = connect("127.0.6.18");
    writeFile(remote("shared.bin"), randomBytes(40000, 9));
    const std::string shared = readFile(remote("shared.bin")).toStdString();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Four threads each make 10 command calls and 10 reads on the same socket, 80 calls in all.
    // The words t0i0 to t3i9 are distinct, so output handed to the wrong caller counts as wrong.
    // wrong is atomic because the threads increment it at once.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const QString word = QStringLiteral("t%1i%2").arg(t).arg(i);
                if (socket->executeWithOutput(QStringLiteral("echo ") + word) != word + QLatin1Char('\n'))
                    ++wrong;
                if (socket->readFile(remote("shared.bin")) != shared) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(SshServer, TimeoutCanBeChanged)
{
    auto socket = connect("127.0.6.15");
    // Changing the timeout must leave a live connection usable.
    socket->setTimeout(5);
    EXPECT_EQ(socket->executeWithOutput(QStringLiteral("echo ok")), QStringLiteral("ok\n"));
}

} // namespace

// Names that start with "-" are names for every remote command, not options.
TEST_F(SshServer, NamesStartingWithADash)
{
    // A relative "-n.bin" resolves in root's home. Each call must treat it as a name, where a
    // command given it unguarded would take it as options. listFiles on the file itself gives its
    // own name.
    auto socket = connect("127.0.17.100");
    const QByteArray content = randomBytes(10 * 1024, 21);
    writeFile(localPath("program.bin"), content);
    socket->pushFile(localPath("program.bin"), QStringLiteral("-n.bin"), 0644);
    EXPECT_EQ(readFile(remote("-n.bin")), content);
    EXPECT_GT(socket->remoteSize(QStringLiteral("-n.bin")), 0);
    EXPECT_EQ(socket->listFiles(QStringLiteral("-n.bin")), QStringList{QStringLiteral("-n.bin")});
    socket->removeFile(QStringLiteral("-n.bin"));
    EXPECT_FALSE(QFile::exists(remote("-n.bin")));
}

// What the card sends is bounded: a command's output and a read file hold at most
// SshSocket::maxReceivedBytes.
TEST_F(SshServer, ReceivedBytesAreBounded)
{
    auto socket = connect("127.0.17.101");
    const qint64 bound = qint64(SshSocket::maxReceivedBytes);
    // The command prints exactly the asked number of "x" bytes.
    const QString output = QStringLiteral("head -c %1 /dev/zero | tr '\\0' x");
    // Exactly bound bytes still arrive whole. One byte more must throw with a message that begins
    // with this text; rfind(…, 0) == 0 is the prefix test.
    EXPECT_EQ(socket->executeWithOutput(output.arg(bound)).size(), bound);
    EXPECT_EQ(sshFailure([&] {
                  socket->executeWithOutput(output.arg(bound + 1));
              }).rfind("Output of the remote command over 67108864 bytes", 0),
              0u);

    for (const qint64 size : {bound, bound + 1}) {
        QFile file(remote("large.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Written out: "du", which readFile asks first, counts no hole of a sparse file.
        const QByteArray block(1024 * 1024, 'v');
        // The last write is clipped with std::min, so bound + 1 ends with a 1-byte write and the
        // file holds exactly size bytes.
        for (qint64 written = 0; written < size; written += block.size())
            ASSERT_GT(file.write(block.constData(), std::min<qint64>(block.size(), size - written)), 0);
        file.close();
        // A file of bound bytes is read whole; one byte more must be refused, with the remote path
        // in the message.
        if (size <= bound)
            EXPECT_EQ(qint64(socket->readFile(remote("large.bin")).size()), size);
        else
            EXPECT_EQ(sshFailure([&] { socket->readFile(remote("large.bin")); }),
                      "Remote file over 67108864 bytes: " + remote("large.bin").toStdString());
    }
    // The connection still serves.
    EXPECT_EQ(socket->executeWithOutput(QStringLiteral("echo ok")), QStringLiteral("ok\n"));
}
