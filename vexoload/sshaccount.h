#pragma once

// The chassis CPU card's SSH account, used by the SSH upload and the SSH loads.
namespace sshaccount {
inline constexpr char user[] = "root";
inline constexpr char password[] = "copperwind";
inline constexpr long timeoutSeconds = 40;
inline constexpr int pushedFileMode = 0777;
} // namespace sshaccount
