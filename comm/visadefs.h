/*
 * Maps the VISA C interface onto fixed-width C++ types, so session handles, status codes and
 * attribute values have one meaning in every file that includes it. Statuses are signed 32-bit
 * values, and the status helper turns the unsigned hex codes into them. As a result every error
 * code here is negative and every completion or warning is zero or positive, which is the sign
 * test the links apply. The entry-point list is an X-macro: the caller passes a macro that
 * receives the result type, the name and the parameter list of each function, so one list serves
 * whatever that macro builds from them.
 */
#pragma once

// The VISA types, constants and entry points that this project uses, written for 64-bit Linux
// (LP64: 32-bit integers are int, attribute states and bus addresses are 64-bit). Shared by the
// VISA links and by the stand-in VISA library of the tests.

#include <cstdarg>
#include <cstdint>

using ViInt8 = std::int8_t;
using ViUInt8 = std::uint8_t;
using ViInt16 = std::int16_t;
using ViUInt16 = std::uint16_t;
using ViInt32 = std::int32_t;
using ViUInt32 = std::uint32_t;
using ViUInt64 = std::uint64_t;
using ViPUInt8 = ViUInt8*;
using ViPUInt16 = ViUInt16*;
using ViPUInt32 = ViUInt32*;
using ViAUInt8 = ViUInt8*;
using ViAUInt16 = ViUInt16*;
using ViAUInt32 = ViUInt32*;

using ViBoolean = ViUInt16;
using ViChar = char;
using ViPChar = ViChar*;
using ViByte = unsigned char;
using ViAddr = void*;
using ViPAddr = ViAddr*;
using ViBuf = ViByte*;
using ViPBuf = ViByte*;
using ViConstBuf = const ViByte*;
using ViString = ViChar*;
using ViConstString = const ViChar*;
using ViRsrc = ViString;
using ViConstRsrc = ViConstString;
using ViKeyId = ViString;
using ViConstKeyId = ViConstString;
using ViVAList = va_list;

using ViStatus = ViInt32;
using ViObject = ViUInt32;
using ViSession = ViObject;
using ViPSession = ViSession*;
using ViFindList = ViObject;
using ViPFindList = ViFindList*;
using ViEvent = ViObject;
using ViPEvent = ViEvent*;
using ViEventType = ViUInt32;
using ViPEventType = ViEventType*;
using ViEventFilter = ViUInt32;
using ViAttr = ViUInt32;
using ViAttrState = ViUInt64;
using ViAccessMode = ViUInt32;
using ViJobId = ViUInt32;
using ViPJobId = ViJobId*;
using ViBusAddress = ViUInt64;
using ViPBusAddress = ViBusAddress*;
using ViBusSize = ViUInt64;
using ViHndlr = ViStatus (*)(ViSession vi, ViEventType eventType, ViEvent event, ViAddr userHandle);

namespace visa {

// Converts a code written as an unsigned 32-bit constant to ViStatus by wrapping modulo 2^32.
// 0xBFFF0015 has bit 31 set and becomes -1073807339, while 0x3FFF0005 stays positive at
// 1073676293.
constexpr ViStatus status(ViUInt32 value)
{
    // constexpr, so each status constant below is fixed at compile time and usable wherever a
    // constant expression is needed.
    return static_cast<ViStatus>(value);
}

// Marks the absence of a session: the links store it in instrument and resourceManager when
// nothing is open, and Visa::hasSession tests against it.
constexpr ViObject VI_NULL = 0;
// ViBoolean values; VI_TRUE is what Visa::do_connect passes to enable the termination character.
constexpr ViBoolean VI_TRUE = 1;
constexpr ViBoolean VI_FALSE = 0;
// Passed to viOpen as the access mode, so resources are opened without a lock.
constexpr ViAccessMode VI_NO_LOCK = 0;
// Time-out values for VI_ATTR_TMO_VALUE: 0 means immediate, and 0xFFFFFFFF, the largest ViUInt32,
// means infinite; Visa::setTimeOut(-1) arrives at the latter through its cast.
constexpr ViUInt32 VI_TMO_IMMEDIATE = 0;
constexpr ViUInt32 VI_TMO_INFINITE = 0xFFFFFFFFu;
// The read-buffer mode that Visa::do_connect sets through VI_ATTR_RD_BUF_OPER_MODE.
constexpr ViUInt16 VI_FLUSH_ON_ACCESS = 1;
// The least room a caller gives viFindRsrc, viFindNext and viStatusDesc for a text.
constexpr int VI_FIND_BUFLEN = 256;

// Completion and warning codes.
constexpr ViStatus VI_SUCCESS = 0;
// Positive completion codes: a read may end with one of these when it stops at the termination
// character or at the requested count. Because they are not negative, Visa::do_read treats them as
// success.
constexpr ViStatus VI_SUCCESS_TERM_CHAR = status(0x3FFF0005u);
constexpr ViStatus VI_SUCCESS_MAX_CNT = status(0x3FFF0006u);
// A warning, positive like the completions, so a sign test lets it through as success.
constexpr ViStatus VI_WARN_UNKNOWN_STATUS = status(0x3FFF0085u);

// Error codes (negative as ViStatus).
constexpr ViStatus VI_ERROR_SYSTEM_ERROR = status(0xBFFF0000u);
// Every error code has 0xBFFF in its upper half, with bit 31 set, so after status() each is
// negative and status < VI_SUCCESS catches it. Errors and successes here differ in that bit alone,
// 0xBFFF against 0x3FFF.
constexpr ViStatus VI_ERROR_INV_OBJECT = status(0xBFFF000Eu);
constexpr ViStatus VI_ERROR_INV_EXPR = status(0xBFFF0010u);
// 0xBFFF0011 wraps to -1073807343; each error differs from its neighbours only in the low 16 bits,
// so telling two errors apart takes the whole value, not just its sign.
constexpr ViStatus VI_ERROR_RSRC_NFOUND = status(0xBFFF0011u);
constexpr ViStatus VI_ERROR_INV_RSRC_NAME = status(0xBFFF0012u);
// The only error code the links single out by value: Visa::do_read turns it into ovTimeOutExcept
// and any other negative status into ovCommExcept.
constexpr ViStatus VI_ERROR_TMO = status(0xBFFF0015u);
constexpr ViStatus VI_ERROR_NSUP_ATTR = status(0xBFFF001Du);
constexpr ViStatus VI_ERROR_NSUP_ATTR_STATE = status(0xBFFF001Eu);
constexpr ViStatus VI_ERROR_ALLOC = status(0xBFFF003Cu);
constexpr ViStatus VI_ERROR_IO = status(0xBFFF003Eu);
constexpr ViStatus VI_ERROR_NSUP_OPER = status(0xBFFF0067u);
// These codes carry no special handling in the links; like any negative status they end up as an
// exception or a trace line with the library's description.
constexpr ViStatus VI_ERROR_LIBRARY_NFOUND = status(0xBFFF009Eu);
constexpr ViStatus VI_ERROR_CONN_LOST = status(0xBFFF00A6u);

// Attributes.
constexpr ViAttr VI_ATTR_RSRC_NAME = 0xBFFF0002u;
// Attribute identifiers are ViAttr, which is unsigned, so no sign test applies to them;
// VI_ATTR_RSRC_NAME keeps 0xBFFF0002 as a large positive number.
constexpr ViAttr VI_ATTR_SEND_END_EN = 0x3FFF0016u;
constexpr ViAttr VI_ATTR_TERMCHAR = 0x3FFF0018u;
// Written by Visa::setTimeOut with the time-out in milliseconds.
constexpr ViAttr VI_ATTR_TMO_VALUE = 0x3FFF001Au;
// Set by Visa::setBaudRate and, for serial resource names, by do_connect. The rate travels as a
// 64-bit ViAttrState, so an int such as 56000 widens without loss.
constexpr ViAttr VI_ATTR_ASRL_BAUD = 0x3FFF0021u;
// Paired with VI_FLUSH_ON_ACCESS in Visa::do_connect.
constexpr ViAttr VI_ATTR_RD_BUF_OPER_MODE = 0x3FFF002Au;
constexpr ViAttr VI_ATTR_SUPPRESS_END_EN = 0x3FFF0036u;
// Set to VI_TRUE in Visa::do_connect, so that reads end at the termination character.
constexpr ViAttr VI_ATTR_TERMCHAR_EN = 0x3FFF0038u;

// Interface types of viParseRsrc.
constexpr ViUInt16 VI_INTF_GPIB = 1;
// viParseRsrc reports the interface of a resource name through its intfType argument as one of
// these values, from 1 for GPIB up to 7 for USB.
constexpr ViUInt16 VI_INTF_VXI = 2;
constexpr ViUInt16 VI_INTF_GPIB_VXI = 3;
constexpr ViUInt16 VI_INTF_ASRL = 4;
constexpr ViUInt16 VI_INTF_PXI = 5;
constexpr ViUInt16 VI_INTF_TCPIP = 6;
constexpr ViUInt16 VI_INTF_USB = 7;

} // namespace visa

// The 75 entry points of the VISA function interface, in the order of the binding table:
// X(result type, name, parameter list).
#define OVELTO_VISA_ENTRY_POINTS(X)                                                                          \
    X(ViStatus, viOpenDefaultRM, (ViPSession vi))                                                            \
    X(ViStatus, viFindRsrc,                                                                                  \
      (ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt, ViChar desc[]))                 \
    X(ViStatus, viFindNext, (ViFindList vi, ViChar desc[]))                                                  \
    X(ViStatus, viParseRsrc,                                                                                 \
      (ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType, ViPUInt16 intfNum))                       \
    X(ViStatus, viOpen,                                                                                      \
      (ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi))                \
    X(ViStatus, viClose, (ViObject vi))                                                                      \
    X(ViStatus, viSetAttribute, (ViObject vi, ViAttr attrName, ViAttrState attrValue))                       \
    X(ViStatus, viGetAttribute, (ViObject vi, ViAttr attrName, void* attrValue))                             \
    X(ViStatus, viStatusDesc, (ViObject vi, ViStatus status, ViChar desc[]))                                 \
    X(ViStatus, viTerminate, (ViObject vi, ViUInt16 degree, ViJobId jobId))                                  \
    X(ViStatus, viLock,                                                                                      \
      (ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey,                     \
       ViChar accessKey[]))                                                                                  \
    X(ViStatus, viUnlock, (ViSession vi))                                                                    \
    X(ViStatus, viEnableEvent,                                                                               \
      (ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context))                      \
    X(ViStatus, viDisableEvent, (ViSession vi, ViEventType eventType, ViUInt16 mechanism))                   \
    X(ViStatus, viDiscardEvents, (ViSession vi, ViEventType eventType, ViUInt16 mechanism))                  \
    X(ViStatus, viWaitOnEvent,                                                                               \
      (ViSession vi, ViEventType inEventType, ViUInt32 timeout, ViPEventType outEventType,                   \
       ViPEvent outContext))                                                                                 \
    X(ViStatus, viInstallHandler, (ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle)) \
    X(ViStatus, viUninstallHandler,                                                                          \
      (ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle))                             \
    X(ViStatus, viRead, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt))                          \
    X(ViStatus, viReadAsync, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId))                       \
    X(ViStatus, viReadToFile, (ViSession vi, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt))        \
    X(ViStatus, viWrite, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt))                     \
    X(ViStatus, viWriteAsync, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId))                  \
    X(ViStatus, viWriteFromFile, (ViSession vi, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt))     \
    X(ViStatus, viAssertTrigger, (ViSession vi, ViUInt16 protocol))                                          \
    X(ViStatus, viReadSTB, (ViSession vi, ViPUInt16 status))                                                 \
    X(ViStatus, viClear, (ViSession vi))                                                                     \
    X(ViStatus, viSetBuf, (ViSession vi, ViUInt16 mask, ViUInt32 size))                                      \
    X(ViStatus, viFlush, (ViSession vi, ViUInt16 mask))                                                      \
    X(ViStatus, viBufWrite, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt))                  \
    X(ViStatus, viBufRead, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt))                       \
    X(ViStatus, viPrintf, (ViSession vi, ViConstString writeFmt, ...))                                       \
    X(ViStatus, viVPrintf, (ViSession vi, ViConstString writeFmt, ViVAList params))                          \
    X(ViStatus, viSPrintf, (ViSession vi, ViPBuf buf, ViConstString writeFmt, ...))                          \
    X(ViStatus, viVSPrintf, (ViSession vi, ViPBuf buf, ViConstString writeFmt, ViVAList parms))              \
    X(ViStatus, viScanf, (ViSession vi, ViConstString readFmt, ...))                                         \
    X(ViStatus, viVScanf, (ViSession vi, ViConstString readFmt, ViVAList params))                            \
    X(ViStatus, viSScanf, (ViSession vi, ViConstBuf buf, ViConstString readFmt, ...))                        \
    X(ViStatus, viVSScanf, (ViSession vi, ViConstBuf buf, ViConstString readFmt, ViVAList parms))            \
    X(ViStatus, viQueryf, (ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...))                \
    X(ViStatus, viVQueryf, (ViSession vi, ViConstString writeFmt, ViConstString readFmt, ViVAList params))   \
    X(ViStatus, viIn8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 val8))                   \
    X(ViStatus, viOut8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 val8))                   \
    X(ViStatus, viIn16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 val16))                \
    X(ViStatus, viOut16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16))                \
    X(ViStatus, viIn32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 val32))                \
    X(ViStatus, viOut32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32))                \
    X(ViStatus, viMoveIn8,                                                                                   \
      (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8))                  \
    X(ViStatus, viMoveOut8,                                                                                  \
      (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8))                  \
    X(ViStatus, viMoveIn16,                                                                                  \
      (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16))                \
    X(ViStatus, viMoveOut16,                                                                                 \
      (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16))                \
    X(ViStatus, viMoveIn32,                                                                                  \
      (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32))                \
    X(ViStatus, viMoveOut32,                                                                                 \
      (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32))                \
    X(ViStatus, viMove,                                                                                      \
      (ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,       \
       ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength))                                    \
    X(ViStatus, viMoveAsync,                                                                                 \
      (ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,       \
       ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength, ViPJobId jobId))                    \
    X(ViStatus, viMapAddress,                                                                                \
      (ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset, ViBusSize mapSize, ViBoolean access,         \
       ViAddr suggested, ViPAddr address))                                                                   \
    X(ViStatus, viUnmapAddress, (ViSession vi))                                                              \
    X(void, viPeek8, (ViSession vi, ViAddr address, ViPUInt8 val8))                                          \
    X(void, viPoke8, (ViSession vi, ViAddr address, ViUInt8 val8))                                           \
    X(void, viPeek16, (ViSession vi, ViAddr address, ViPUInt16 val16))                                       \
    X(void, viPoke16, (ViSession vi, ViAddr address, ViUInt16 val16))                                        \
    X(void, viPeek32, (ViSession vi, ViAddr address, ViPUInt32 val32))                                       \
    X(void, viPoke32, (ViSession vi, ViAddr address, ViUInt32 val32))                                        \
    X(ViStatus, viMemAlloc, (ViSession vi, ViBusSize size, ViPBusAddress offset))                            \
    X(ViStatus, viMemFree, (ViSession vi, ViBusAddress offset))                                              \
    X(ViStatus, viGpibControlREN, (ViSession vi, ViUInt16 mode))                                             \
    X(ViStatus, viGpibControlATN, (ViSession vi, ViUInt16 mode))                                             \
    X(ViStatus, viGpibSendIFC, (ViSession vi))                                                               \
    X(ViStatus, viGpibCommand, (ViSession vi, ViConstBuf cmd, ViUInt32 cnt, ViPUInt32 retCnt))               \
    X(ViStatus, viGpibPassControl, (ViSession vi, ViUInt16 primAddr, ViUInt16 secAddr))                      \
    X(ViStatus, viVxiCommandQuery, (ViSession vi, ViUInt16 mode, ViUInt32 cmd, ViPUInt32 response))          \
    X(ViStatus, viAssertUtilSignal, (ViSession vi, ViUInt16 line))                                           \
    X(ViStatus, viAssertIntrSignal, (ViSession vi, ViInt16 mode, ViUInt32 statusID))                         \
    X(ViStatus, viMapTrigger, (ViSession vi, ViInt16 trigSrc, ViInt16 trigDest, ViUInt16 mode))              \
    X(ViStatus, viUnmapTrigger, (ViSession vi, ViInt16 trigSrc, ViInt16 trigDest))
