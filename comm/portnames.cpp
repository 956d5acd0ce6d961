/*
 * Classifies port names by case-sensitive substring tests, and the tests overlap: a name such as
 * "usbtmc0" passes both isUsbtmcName and isUsbName.
 */
#include "portnames.h"

namespace ovelto {

namespace {
bool has(const std::string& name, const char* part)
{
    return name.find(part) != std::string::npos;
}
} // namespace

bool isSerialOverTcpName(const std::string& name)
{
    return has(name, "cp") && has(name, "erial");
}
bool isTcpName(const std::string& name)
{
    // The Agilent exclusion makes a "tcp" name that also contains "ag" or "AG" Agilent only, e.g.
    // "tcp-ag1" fails here but passes isAgilentName.
    return (has(name, "tcp") || has(name, "TCP")) && !has(name, "ag") && !has(name, "AG");
}
bool isSerialName(const std::string& name)
{
    return has(name, "com") || has(name, "COM") || has(name, "tty");
}
bool isAgilentName(const std::string& name)
{
    return has(name, "ag") || has(name, "AG");
}
bool isVisaName(const std::string& name)
{
    return has(name, "visa") || has(name, "VISA");
}
bool isUsbtmcName(const std::string& name)
{
    return has(name, "usbtmc") || has(name, "USBTMC");
}
bool isGpibName(const std::string& name)
{
    return has(name, "pib") || has(name, "PIB");
}
bool isUsbName(const std::string& name)
{
    return has(name, "usb") || has(name, "USB");
}

} // namespace ovelto
