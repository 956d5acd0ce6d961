#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Serial devices in place of the Windows COM ports. The links keep COM numbers; this layer maps a
// number to a device file:
//
// 1. When the environment variable OVELTO_COM_DIR names a folder that holds an entry "COM<n>"
//    (normally a symlink to a device), that entry is COM<n>.
// 2. Otherwise the kernel's names, each kind in a range of its own:
//      /dev/ttyS<k>    k = 0..99  -> COM<k+1>    (COM1..COM100)
//      /dev/ttyUSB<k>  k = 0..99  -> COM<k+101>  (COM101..COM200)
//      /dev/ttyACM<k>  k = 0..55  -> COM<k+201>  (COM201..COM256)
//
// Every call that fails sets the thread's last error (errors.h) to a Windows number.
namespace ovelto::platform {

constexpr int InvalidDevice = -1;

// The device file of COM<comNumber>; empty when the number maps to nothing.
std::string comDevicePath(int comNumber);

// The COM numbers whose device is present now, in ascending order: the override folder's entries
// whose target exists, the ttyS ports that have hardware behind them, and the ttyUSB and ttyACM
// devices.
std::vector<int> presentComPorts();

// "COM<n>" for each present port, in the same order.
std::vector<std::string> presentComPortNames();

// Opens COM<comNumber> for exclusive use, without becoming its controlling terminal and without
// waiting for a carrier. A device held by another process fails with 5 (access denied), a number
// that maps to no device with 2.
int serialOpen(int comNumber);
bool serialClose(int device);

// Raw 8 data bits, no parity, one stop bit, no flow control, receiver on, modem lines ignored,
// DTR and RTS cleared where the device has them, at the given speed.
bool serialConfigure(int device, int baudRate);

// Any speed in bits per second, not only the standard ones (56000, 128000 and 256000 work).
bool serialSetSpeed(int device, int baudRate);
// The output speed the device is set to, or -1.
int serialGetSpeed(int device);

// Drops what is waiting in both directions.
bool serialPurge(int device);

// Reads one byte, waiting up to ms for it. 1: a byte; 0: the wait expired; -1: a failure. A line
// that hung up (POLLHUP, EIO, end of file) fails with 1167, never as an expired wait.
int serialReadByte(int device, char* byte, int ms);

// Writes all length bytes. Each wait for room lasts up to ms; a wait without progress fails with
// 1460 (time-out).
bool serialWriteAll(int device, const char* data, std::size_t length, int ms);

} // namespace ovelto::platform
