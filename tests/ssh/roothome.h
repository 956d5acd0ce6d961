#pragma once

#include <pwd.h>
#include <string>

// Root's home as the account list gives it: the folder the SSH server logs root into and copies
// files to. Inside tests/ssh/with-sshd that is a private folder of the run, not /root.
inline std::string rootHome()
{
    const passwd* root = ::getpwnam("root");
    return root && root->pw_dir ? std::string(root->pw_dir) : std::string("/root");
}
