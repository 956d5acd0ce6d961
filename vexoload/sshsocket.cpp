/*
 * Wraps one libssh session to a card: the constructor connects and logs in by password, each
 * command runs on a fresh channel, and files travel over SCP. All sockets share libssh's init and
 * finalize through a weak pointer, so ssh_init runs for the first live socket and ssh_finalize
 * runs when the last holder goes. Channel and transfer operations hold a recursive mutex, so
 * pushFile, copyFile and pullFile run their transfer and MD5 check under one hold. Every failure
 * surfaces as ssh::SshException carrying a code and a text.
 */
#include "sshsocket.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libssh/callbacks.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

// libssh marks its SCP calls deprecated in favour of SFTP; the cards speak SCP.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ssh {

namespace {
// Gives an empty text for a null session or a null error string, so the exception never builds a
// std::string from null.
std::string errorText(ssh_session session)
{
    const char* text = session ? ssh_get_error(session) : nullptr;
    return text ? std::string(text) : std::string();
}
} // namespace

SshException::SshException(ssh_session session)
    : code(session ? ssh_get_error_code(session) : 0), description(errorText(session))
{}

// Used for failures that this code finds rather than libssh; every such throw in this file passes
// code 1.
SshException::SshException(int code, std::string description)
    : code(code), description(std::move(description))
{}

} // namespace ssh

SshLibManager::SshLibManager()
{
    ssh_init();
}

SshLibManager::~SshLibManager()
{
    ssh_finalize();
}

namespace {

// currentLibrary owns nothing, so once every socket has released its shared pointer, the manager
// is destroyed and ssh_finalize runs; the next socket then calls ssh_init again.
std::mutex libraryMutex;
std::weak_ptr<SshLibManager> currentLibrary;

std::shared_ptr<SshLibManager> acquireLibrary()
{
    std::lock_guard<std::mutex> lock(libraryMutex);
    std::shared_ptr<SshLibManager> library = currentLibrary.lock();
    // Either no socket was made yet or the last manager expired: a fresh one initialises libssh
    // under the lock, so two sockets built at once never both create one.
    if (!library) {
        library = std::make_shared<SshLibManager>();
        currentLibrary = library;
    }
    return library;
}

struct ChannelFree {
    void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
using ChannelPtr = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelFree>;

// ssh_scp_free also closes a transfer that is still open.
struct ScpFree {
    void operator()(ssh_scp scp) const { ssh_scp_free(scp); }
};
using ScpPtr = std::unique_ptr<std::remove_pointer_t<ssh_scp>, ScpFree>;

bool isPlainPathCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
           u == '_' || u == '/' || u == '-';
}

// A path as one word of a remote shell command line: as it is when made of letters, digits and
// "._/-" only, else single-quoted.
QString shellWord(const QString& path)
{
    // An empty path passes all_of and comes back empty. Example: "my file" becomes 'my file', and
    // it's becomes 'it'\''s', where the shell joins the closed quote, an escaped quote and a
    // reopened quote.
    if (std::all_of(path.begin(), path.end(), isPlainPathCharacter)) return path;
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Standard error is not collected: its data is dropped as it arrives, so that a command that
// writes much there never fills the channel's window and stalls. Standard output stays buffered
// for ssh_channel_read.
int dropStandardError(ssh_session, ssh_channel, void*, uint32_t length, int isStderr, void*)
{
    return isStderr ? int(length) : 0;
}

// Shared by every command channel, and never freed: libssh may still hand data to a channel after
// ssh_channel_free (until the card confirms the close).
ssh_channel_callbacks standardErrorDropper()
{
    // Built once on first use, with thread-safe static initialisation; ssh_callbacks_init fills
    // the size field that libssh checks before it uses the struct.
    static ssh_channel_callbacks_struct callbacks = [] {
        ssh_channel_callbacks_struct c{};
        ssh_callbacks_init(&c);
        c.channel_data_function = dropStandardError;
        return c;
    }();
    return &callbacks;
}

// Qt turns characters outside Latin-1 into '?', so a host, user, path or command that holds such
// characters reaches libssh altered.
QByteArray ascii(const QString& text)
{
    return text.toLatin1();
}

} // namespace

SshSocket::SshSocket(const QString& host, const QString& user, const QString& password, long timeoutSeconds)
    : hostName(host), session(ssh_new())
{
    if (!session) throw ssh::SshException(1, "Cannot create an SSH session");
    try {
        library = acquireLibrary();

        auto setOption = [this](ssh_options_e option, const void* value) {
            if (ssh_options_set(session, option, value) == -1) throw ssh::SshException(session);
        };
        const int noDelay = 1;
        const int port = 22;
        // No user's or system ssh configuration file may change the connection.
        const bool processConfig = false;
        const QByteArray hostText = ascii(host);
        const QByteArray userText = ascii(user);
        setOption(SSH_OPTIONS_NODELAY, &noDelay);
        setOption(SSH_OPTIONS_TIMEOUT, &timeoutSeconds);
        setOption(SSH_OPTIONS_HOST, hostText.constData());
        setOption(SSH_OPTIONS_PORT, &port);
        setOption(SSH_OPTIONS_USER, userText.constData());
        setOption(SSH_OPTIONS_PROCESS_CONFIG, &processConfig);

        if (ssh_connect(session) == SSH_ERROR) throw ssh::SshException(session);
        // A null user name makes libssh take the user set by SSH_OPTIONS_USER.
        if (ssh_userauth_password(session, nullptr, ascii(password).constData()) != SSH_AUTH_SUCCESS)
            throw ssh::SshException(session);
    } catch (...) {
        // Frees the session on any failure and rethrows; the library member, already constructed,
        // is released as the constructor unwinds.
        ssh_free(session);
        throw;
    }
}

SshSocket::~SshSocket()
{
    ssh_disconnect(session);
    ssh_free(session);
}

void SshSocket::setTimeout(long seconds)
{
    if (ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds) == -1) throw ssh::SshException(session);
}

QString SshSocket::host() const
{
    return hostName;
}

void SshSocket::execute(const QString& command)
{
    runCommand(command, false);
}

QString SshSocket::executeWithOutput(const QString& command)
{
    return runCommand(command, true);
}

QString SshSocket::runCommand(const QString& command, bool withOutput)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ChannelPtr channel(ssh_channel_new(session));
    if (!channel) throw ssh::SshException(session);
    // The callbacks are set before the channel opens, so no standard error data is ever kept.
    if (ssh_set_channel_callbacks(channel.get(), standardErrorDropper()) != SSH_OK)
        throw ssh::SshException(session);
    if (ssh_channel_open_session(channel.get()) == SSH_ERROR) throw ssh::SshException(session);
    if (ssh_channel_request_exec(channel.get(), ascii(command).constData()) == SSH_ERROR)
        throw ssh::SshException(session);

    // The output is read to its end even when it is dropped: the command has finished when this
    // returns, and is never cut off by a channel closed under it.
    QString output;
    for (;;) {
        // The last argument 0 selects standard output; the read blocks until data, end of file or
        // the session time-out.
        const int count = ssh_channel_read(channel.get(), commandBuffer.data(), commandBuffer.size(), 0);
        if (count < 0) throw ssh::SshException(session);
        if (count == 0) {
            if (ssh_channel_is_eof(channel.get())) break;
            // The read gave up after the time-out: what came so far is not the whole output.
            throw ssh::SshException(1, "No end of output in time from the remote command: " +
                                           command.toStdString());
        }
        if (withOutput) {
            // qstrnlen stops at the first NUL, so bytes after a NUL in a chunk are lost: a 5-byte
            // chunk ab\0cd keeps 2.
            const int kept = int(qstrnlen(commandBuffer.data(), size_t(count)));
            // Checked before appending, so the output never grows past maxReceivedBytes;
            // fromLatin1 gives one character per byte, so the size in characters equals the bytes
            // received.
            if (std::size_t(output.size()) + std::size_t(kept) > maxReceivedBytes)
                throw ssh::SshException(1, "Output of the remote command over " +
                                               std::to_string(maxReceivedBytes) +
                                               " bytes: " + command.toStdString());
            output += QString::fromLatin1(commandBuffer.data(), kept);
        }
    }

    if (ssh_channel_send_eof(channel.get()) == SSH_ERROR) throw ssh::SshException(session);
    if (ssh_channel_close(channel.get()) == SSH_ERROR) throw ssh::SshException(session);
    return output;
}

int SshSocket::remoteSize(const QString& path)
{
    // du prints a usage figure, a tab, then the path, so "12\tname" gives 12. A missing path
    // writes only to standard error, which is dropped, so the empty output converts to 0; callers
    // in this file only test the result against zero.
    const QString output = executeWithOutput(QLatin1String("du -- ") + shellWord(path));
    const int tab = output.indexOf(QLatin1Char('\t'));
    return (tab < 0 ? output : output.left(tab)).toInt();
}

int SshSocket::countFiles(const QString& directory)
{
    // wc -l may pad or end its count with whitespace, which trimmed removes before toInt; output
    // that does not parse gives 0.
    return executeWithOutput(QLatin1String("find ") + shellWord(directory) +
                             QLatin1String(" -type f | wc -l"))
        .trimmed()
        .toInt();
}

QStringList SshSocket::listDirectories(const QString& directory)
{
    const QStringList entries = executeWithOutput(QLatin1String("ls -F -- ") + shellWord(directory))
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList directories;
    for (QString entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) directories.append(entry.remove(QLatin1Char('/')));
    }
    return directories;
}

QStringList SshSocket::listFiles(const QString& directory)
{
    static const QRegularExpression decoration(QStringLiteral("@|[*]|=[|]|>"));
    const QStringList entries = executeWithOutput(QLatin1String("ls -F -- ") + shellWord(directory))
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList files;
    for (QString entry : entries) {
        if (!entry.endsWith(QLatin1Char('/'))) files.append(entry.remove(decoration));
    }
    return files;
}

void SshSocket::removeFile(const QString& path)
{
    // The verbose output is read and dropped; a failure that rm reports only on standard error
    // raises nothing here.
    executeWithOutput(QLatin1String("rm -v -- ") + shellWord(path));
}

std::string SshSocket::readFile(const QString& path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::string content;
    // A zero or unparsable size returns an empty string without opening an SCP transfer.
    if (remoteSize(path) <= 0) return content;

    ScpPtr scp(ssh_scp_new(session, SSH_SCP_READ, ascii(path).constData()));
    if (!scp) throw ssh::SshException(session);
    if (ssh_scp_init(scp.get()) != SSH_OK) throw ssh::SshException(session);
    // Anything but one announced file, a warning included, is taken as an error.
    if (ssh_scp_pull_request(scp.get()) != SSH_SCP_REQUEST_NEWFILE) throw ssh::SshException(session);
    const uint64_t size = ssh_scp_request_get_size64(scp.get());
    ssh_scp_accept_request(scp.get());

    // The announced size comes from the card: set aside no more than a program image's worth up
    // front, and let a larger file grow as it arrives.
    content.reserve(size_t(std::min<uint64_t>(size, maxReceivedBytes)));
    while (content.size() < size) {
        const size_t wanted = std::min<uint64_t>(transferBuffer.size(), size - content.size());
        const int count = ssh_scp_read(scp.get(), transferBuffer.data(), wanted);
        // A zero or negative read ends the loop; the size check below decides whether that was an
        // error.
        if (count <= 0) break;
        if (content.size() + size_t(count) > maxReceivedBytes)
            throw ssh::SshException(1, "Remote file over " + std::to_string(maxReceivedBytes) +
                                           " bytes: " + path.toStdString());
        content.append(transferBuffer.data(), size_t(count));
    }
    if (content.size() < size) {
        if (ssh_get_error_code(session) != SSH_NO_ERROR) throw ssh::SshException(session);
        throw ssh::SshException(1, "Incomplete transfer of " + path.toStdString() + ": " +
                                       std::to_string(content.size()) + " of " + std::to_string(size) +
                                       " bytes received");
    }
    ssh_scp_pull_request(scp.get());
    ssh_scp_close(scp.get());
    return content;
}

void SshSocket::checkMd5(const QString& localPath, const QString& remotePath)
{
    QFile file(localPath);
    QByteArray content;
    // An unreadable local file hashes as empty content, so the comparison still runs, against the
    // digest of nothing.
    if (file.open(QIODevice::ReadOnly)) content = file.readAll();
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();

    const QString output = executeWithOutput(QLatin1String("md5sum -- ") + shellWord(remotePath));
    // md5sum prints the lowercase hex digest first, and toHex also gives lowercase, so a
    // case-sensitive prefix match compares the two digests.
    if (!output.startsWith(QLatin1String(digest), Qt::CaseSensitive)) {
        throw ssh::SshException(1, "File transfert failed:\n\n\"" + localPath.toStdString() +
                                       "\"\n\nand\n\n\"" + remotePath.toStdString() + "\n\nmismatch.");
    }
}

void SshSocket::pushFile(const QString& localPath, const QString& remotePath, int mode)
{
    // The mutex is recursive because checkMd5 reaches runCommand, which locks it again on this
    // thread; the whole push and check run under one hold.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    sendFile(localPath, nullptr, remotePath, mode);
    checkMd5(localPath, remotePath);
}

void SshSocket::copyFile(const QString& localPath, const QString& remoteDirectory, const QString& remoteName,
                         int mode)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    sendFile(localPath, &remoteDirectory, remoteName, mode);
    // The checked path is relative to the login's home, which is where sendFile's SCP target "."
    // points.
    checkMd5(localPath, remoteDirectory + QLatin1Char('/') + remoteName);
}

// Sends one file over SCP into the remote home folder, or into remoteDirectory below it (whose
// levels are created) when one is given.
void SshSocket::sendFile(const QString& localPath, const QString* remoteDirectory, const QString& remoteName,
                         int mode)
{
    // Recursive write mode at "." lets directories be pushed before the file; on any later throw
    // ScpPtr frees the handle.
    ScpPtr scp(ssh_scp_new(session, SSH_SCP_WRITE | SSH_SCP_RECURSIVE, "."));
    if (!scp) {
        if (remoteDirectory) qDebug() << "SshSocket::copyFile, ssh_scp_new failed";
        throw ssh::SshException(session);
    }
    if (ssh_scp_init(scp.get()) != SSH_OK) throw ssh::SshException(session);

    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) throw ssh::SshException(1, file.errorString().toStdString());

    if (remoteDirectory) {
        QString path;
        // Empty levels are skipped: "/data//app/" pushes "data" then "data/app", each with the
        // file's mode, so a leading '/' still lands below the home folder.
        for (const QString& level : remoteDirectory->split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path += level;
            if (ssh_scp_push_directory(scp.get(), ascii(path).constData(), mode) != SSH_OK)
                throw ssh::SshException(session);
            path += QLatin1Char('/');
        }
    }

    if (ssh_scp_push_file64(scp.get(), ascii(remoteName).constData(), uint64_t(QFileInfo(file).size()),
                            mode) != SSH_OK)
        throw ssh::SshException(session);
    file.seek(0);
    const QByteArray content = file.readAll();
    if (ssh_scp_write(scp.get(), content.constData(), size_t(content.size())) != SSH_OK)
        throw ssh::SshException(session);
    file.close();
    ssh_scp_close(scp.get());
}

void SshSocket::pullFile(const QString& remotePath, const QString& localPath, int* permissions)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ScpPtr scp(ssh_scp_new(session, SSH_SCP_READ, ascii(remotePath).constData()));
    if (!scp) throw ssh::SshException(session);
    if (ssh_scp_init(scp.get()) != SSH_OK) throw ssh::SshException(session);

    QFile file(localPath);
    // The local file is truncated even when the remote file is empty, so an empty remote file
    // leaves an empty local one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ssh::SshException(1, "Cannot open destination file : " + file.errorString().toStdString());

    if (remoteSize(remotePath) > 0) {
        if (ssh_scp_pull_request(scp.get()) != SSH_SCP_REQUEST_NEWFILE) throw ssh::SshException(session);
        const uint64_t size = ssh_scp_request_get_size64(scp.get());
        if (permissions) *permissions = ssh_scp_request_get_permissions(scp.get());
        ssh_scp_accept_request(scp.get());

        uint64_t received = 0;
        while (received < size) {
            const size_t wanted = std::min<uint64_t>(transferBuffer.size(), size - received);
            const int count = ssh_scp_read(scp.get(), transferBuffer.data(), wanted);
            // A short transfer is not thrown here; the MD5 check at the end catches the
            // difference.
            if (count <= 0) break;
            file.write(transferBuffer.data(), count);
            received += uint64_t(count);
        }

        const int request = ssh_scp_pull_request(scp.get());
        if (request < 0) throw ssh::SshException(session);
        if (request != SSH_SCP_REQUEST_EOF)
            qDebug().nospace().noquote() << "ssh_scp_pull_request : " << request;
    }
    ssh_scp_close(scp.get());
    // The transfer is freed and the local file closed before checkMd5 reopens it, so all written
    // bytes are on disk for the hash.
    scp.reset();
    file.close();
    checkMd5(localPath, remotePath);
}
