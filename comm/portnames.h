#pragma once

#include <string>

namespace ovelto {

// Substring tests on a port name, with exactly these case forms ("Tcp" is neither "tcp" nor "TCP").
bool isSerialOverTcpName(const std::string& name); // "cp" and "erial"
bool isTcpName(const std::string& name);           // "tcp" or "TCP", and neither "ag" nor "AG"
bool isSerialName(const std::string& name);        // "com", "COM" or "tty"
bool isAgilentName(const std::string& name);       // "ag" or "AG"
bool isVisaName(const std::string& name);          // "visa" or "VISA"
bool isUsbtmcName(const std::string& name);        // "usbtmc" or "USBTMC"
bool isGpibName(const std::string& name);          // "pib" or "PIB"
bool isUsbName(const std::string& name);           // "usb" or "USB"

} // namespace ovelto
