#pragma once

// Types, status bits, error numbers and time-out codes of the NI-488.2 interface, as far as this
// system uses them. Shared by the run-time binding (gpib32.h) and by anything that stands in for
// the library. Status, error number and counts are 32 bits wide on every platform, so that the
// binding's own codes (0xEABAD00x) keep their meaning on 64-bit Linux; pointers are native.

#include <cstdint>

namespace ovelto::ni488 {

using Status = std::int32_t;      // ibsta
using ErrorNumber = std::int32_t; // iberr
using Count = std::int32_t;       // ibcnt, ibcntl
using Addr4882_t = std::uint16_t; // a primary address, with a secondary address in the high byte

// Byte counts passed to the library are C long, as the library declares them.
using ByteCount = long;

// Called by the library when one of the bits of the ibnotify mask comes true; a non-zero result
// re-arms the notification with that mask.
using GpibNotifyCallback_t = int (*)(int ud, int ibsta, int iberr, long ibcntl, void* refData);

// The library's per-thread status functions (ThreadIbsta, ...) and its status setter.
using ThreadStatusFunction = int (*)();
using SetStatusFunction = void (*)(int ibsta, int iberr, long ibcntl);

// ibsta bits.
constexpr Status ERR = 0x8000;  // the call failed; iberr tells why
constexpr Status TIMO = 0x4000; // the time limit expired
constexpr Status END = 0x2000;  // END or the end-of-string character was received
constexpr Status SRQI = 0x1000; // SRQ asserted (board)
constexpr Status RQS = 0x0800;  // the device requests service
constexpr Status CMPL = 0x0100; // I/O completed
constexpr Status LOK = 0x0080;
constexpr Status REM = 0x0040;
constexpr Status CIC = 0x0020;
constexpr Status ATN = 0x0010;
constexpr Status TACS = 0x0008;
constexpr Status LACS = 0x0004;
constexpr Status DTAS = 0x0002;
constexpr Status DCAS = 0x0001;

// iberr values.
constexpr ErrorNumber EDVR = 0; // system error (or an invalid descriptor)
constexpr ErrorNumber ECIC = 1; // the interface is not controller in charge
constexpr ErrorNumber ENOL = 2; // no listeners on the bus
constexpr ErrorNumber EADR = 3; // the interface is not addressed correctly
constexpr ErrorNumber EARG = 4; // invalid argument
constexpr ErrorNumber ESAC = 5; // the interface is not system controller
constexpr ErrorNumber EABO = 6; // I/O aborted (time-out or stop)
constexpr ErrorNumber ENEB = 7; // no such interface
constexpr ErrorNumber EDMA = 8;
constexpr ErrorNumber EOIP = 10; // asynchronous I/O in progress
constexpr ErrorNumber ECAP = 11; // no capability for the operation
constexpr ErrorNumber EFSO = 12;
constexpr ErrorNumber EBUS = 14;
constexpr ErrorNumber ESTB = 15;
constexpr ErrorNumber ESRQ = 16;
constexpr ErrorNumber ETAB = 20;
constexpr ErrorNumber ELCK = 21;
constexpr ErrorNumber EARM = 22;
constexpr ErrorNumber EHDL = 23;
constexpr ErrorNumber EWIP = 26;
constexpr ErrorNumber ERST = 27;
constexpr ErrorNumber EPWR = 28;

// Time-out codes of ibdev and ibtmo: TNONE waits for ever, T10us .. T1000s are limits.
enum TimeOutCode : int {
    TNONE = 0,
    T10us = 1,
    T30us = 2,
    T100us = 3,
    T300us = 4,
    T1ms = 5,
    T3ms = 6,
    T10ms = 7,
    T30ms = 8,
    T100ms = 9,
    T300ms = 10,
    T1s = 11,
    T3s = 12,
    T10s = 13,
    T30s = 14,
    T100s = 15,
    T300s = 16,
    T1000s = 17,
};

// The limit of a time-out code in microseconds; 0 for TNONE and for codes out of range.
constexpr std::int64_t timeOutCodeMicroseconds(int code)
{
    constexpr std::int64_t limits[] = {0,       10,       30,       100,       300,       1000,
                                       3000,    10000,    30000,    100000,    300000,    1000000,
                                       3000000, 10000000, 30000000, 100000000, 300000000, 1000000000};
    return code > 0 && code <= T1000s ? limits[code] : 0;
}

// The binding's own codes, left in ibcnt and ibcntl with ibsta ERR|CMPL and iberr EDVR.
constexpr Count LibraryNotLoaded = static_cast<Count>(0xEABAD001u); // the library could not be loaded
constexpr Count EntryMissing =
    static_cast<Count>(0xEABAD006u); // an entry point or status variable is missing
constexpr Count NotifyFailed = static_cast<Count>(0xEABAD007u); // no callback record for ibnotify

} // namespace ovelto::ni488
