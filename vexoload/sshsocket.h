#pragma once

// The loader's SSH client for a CPU card: one authenticated connection (user name and password)
// that runs remote commands, sends files over SCP (each checked by MD5) and fetches files.

#include <QString>
#include <QStringList>

#include <libssh/libssh.h>

#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace ssh {

// Every SSH failure: a code and a description; what() gives the description.
class SshException : public std::exception {
public:
    // The last error of an SSH session (code and text as libssh reports them).
    explicit SshException(ssh_session session);
    SshException(int code, std::string description);

    const char* what() const noexcept override { return description.c_str(); }
    int getCode() const { return code; }
    const std::string& getError() const { return description; }

private:
    int code;
    std::string description;
};

} // namespace ssh

// Keeps libssh initialised while it exists: ssh_init on creation, ssh_finalize on destruction.
// Held through std::shared_ptr only (see SshSocket).
class SshLibManager {
public:
    SshLibManager();
    ~SshLibManager();
    SshLibManager(const SshLibManager&) = delete;
    SshLibManager& operator=(const SshLibManager&) = delete;
};

class SshSocket {
public:
    // Connects to host on port 22 and logs in with the password; throws ssh::SshException.
    SshSocket(const QString& host, const QString& user, const QString& password, long timeoutSeconds);
    ~SshSocket();
    SshSocket(const SshSocket&) = delete;
    SshSocket& operator=(const SshSocket&) = delete;

    void setTimeout(long seconds);
    QString host() const;

    // The most a command's collected output or a read file may hold; more fails the operation.
    static constexpr std::size_t maxReceivedBytes = 64u * 1024u * 1024u;

    // Runs a remote command; its exit status is not looked at.
    void execute(const QString& command);
    // Runs a remote command and returns its standard output (at most maxReceivedBytes).
    QString executeWithOutput(const QString& command);

    // Disk usage of a remote path as "du" reports it (0 when it does not convert).
    int remoteSize(const QString& path);
    int countFiles(const QString& directory);
    QStringList listDirectories(const QString& directory);
    QStringList listFiles(const QString& directory);
    void removeFile(const QString& path);

    // A remote file's bytes (at most maxReceivedBytes).
    std::string readFile(const QString& path);
    // Throws ssh::SshException when the remote file's MD5 is not the local file's.
    void checkMd5(const QString& localPath, const QString& remotePath);
    // Sends a file into the remote home folder (SCP uses the remote path's last name only).
    void pushFile(const QString& localPath, const QString& remotePath, int mode);
    // Sends a file into a remote directory, creating its levels.
    void copyFile(const QString& localPath, const QString& remoteDirectory, const QString& remoteName,
                  int mode);
    // Fetches a remote file; its permission bits go to permissions when given.
    void pullFile(const QString& remotePath, const QString& localPath, int* permissions = nullptr);

private:
    void sendFile(const QString& localPath, const QString* remoteDirectory, const QString& remoteName,
                  int mode);
    QString runCommand(const QString& command, bool withOutput);

    std::shared_ptr<SshLibManager> library;
    QString hostName;
    ssh_session session = nullptr;
    std::array<char, 1024> commandBuffer;
    std::array<char, 16384> transferBuffer;
    std::recursive_mutex mutex;
};
