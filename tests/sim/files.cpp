/*
 * Manages two scoped filesystem entries: a DIR/COM<n> symbolic link to a serial device, removed on
 * destruction, and a fresh temporary directory, removed with all its contents on destruction.
 */
#include "simchassis.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vexosim {

ComName::ComName(std::string dir, int number, std::string device)
    : path_(std::move(dir) + "/COM" + std::to_string(number)), device_(std::move(device))
{
    restore();
}

ComName::~ComName()
{
    remove();
}

void ComName::remove()
{
    ::unlink(path_.c_str());
}

void ComName::restore()
{
    ::unlink(path_.c_str());
    // Unlinking first lets restore replace an existing entry, where symlink alone would fail.
    if (::symlink(device_.c_str(), path_.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "symlink " + path_);
}

bool ComName::present() const
{
    struct stat info {};
    // lstat looks at the link itself, so a link whose device has gone still counts as present.
    return ::lstat(path_.c_str(), &info) == 0;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vexosim-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace vexosim
