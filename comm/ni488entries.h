// The entry points of the NI-488.2 library that the binding looks up, in its load order:
//   NI488_ENTRY(result type, name, (parameters), (arguments))
// Include it after defining NI488_ENTRY; the file undefines it at its end. The names of the
// types are those of ni488.h (namespace ovelto::ni488). ibnotify comes through NI488_NOTIFY_ENTRY
// when that is defined (its binding differs), else through NI488_ENTRY like the others.

#ifndef NI488_NOTIFY_ENTRY
#define NI488_NOTIFY_ENTRY NI488_ENTRY
#endif

// Each argument list repeats the parameter names in order, so one line can expand into both a
// declaration and a forwarding call. With NI488_ENTRY(r, n, p, a) defined as r n p;, this line
// becomes int ibask(int ud, int option, int* v); and a forwarding body can pass a, here (ud,
// option, v). Both lists must name the same parameters in the same order, or a forwarding
// expansion passes the wrong values. The W forms take names as const unsigned short*, ibrdkey and
// ibwrtkey count in int rather than ByteCount, and every routine from AllSpoll on returns void.
NI488_ENTRY(int, ibask, (int ud, int option, int* v), (ud, option, v))
NI488_ENTRY(int, ibbnaA, (int ud, const char* udname), (ud, udname))
NI488_ENTRY(int, ibbnaW, (int ud, const unsigned short* udname), (ud, udname))
NI488_ENTRY(int, ibcac, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibclr, (int ud), (ud))
NI488_ENTRY(int, ibcmd, (int ud, const void* buf, ByteCount cnt), (ud, buf, cnt))
NI488_ENTRY(int, ibcmda, (int ud, const void* buf, ByteCount cnt), (ud, buf, cnt))
NI488_ENTRY(int, ibconfig, (int ud, int option, int v), (ud, option, v))
NI488_ENTRY(int, ibdev, (int boardID, int pad, int sad, int tmo, int eot, int eos),
            (boardID, pad, sad, tmo, eot, eos))
NI488_ENTRY(int, ibdiag, (int ud, void* buf, ByteCount cnt), (ud, buf, cnt))
NI488_ENTRY(int, ibdma, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibexpert, (int ud, int option, void* input, void* output), (ud, option, input, output))
NI488_ENTRY(int, ibeos, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibeot, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibevent, (int ud, short* event), (ud, event))
NI488_ENTRY(int, ibeventx, (int ud, short* event), (ud, event))
NI488_ENTRY(int, ibfindA, (const char* udname), (udname))
NI488_ENTRY(int, ibfindW, (const unsigned short* udname), (udname))
NI488_ENTRY(int, ibgts, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibist, (int ud, int v), (ud, v))
NI488_ENTRY(int, iblines, (int ud, short* result), (ud, result))
NI488_ENTRY(int, ibln, (int ud, int pad, int sad, short* listen), (ud, pad, sad, listen))
NI488_ENTRY(int, iblck, (int ud, int v, unsigned int lockWaitTime, void* reserved),
            (ud, v, lockWaitTime, reserved))
NI488_ENTRY(int, ibloc, (int ud), (ud))
NI488_ENTRY(int, iblockxA, (int ud, int lockWaitTime, const char* sharedLockName),
            (ud, lockWaitTime, sharedLockName))
NI488_ENTRY(int, iblockxW, (int ud, int lockWaitTime, const unsigned short* sharedLockName),
            (ud, lockWaitTime, sharedLockName))
NI488_NOTIFY_ENTRY(int, ibnotify, (int ud, int mask, GpibNotifyCallback_t callback, void* refData),
                   (ud, mask, callback, refData))
NI488_ENTRY(int, ibonl, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibpad, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibpct, (int ud), (ud))
NI488_ENTRY(int, ibpoke, (int ud, long option, long v), (ud, option, v))
NI488_ENTRY(int, ibppc, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibrd, (int ud, void* buf, ByteCount cnt), (ud, buf, cnt))
NI488_ENTRY(int, ibrda, (int ud, void* buf, ByteCount cnt), (ud, buf, cnt))
NI488_ENTRY(int, ibrdfA, (int ud, const char* filename), (ud, filename))
NI488_ENTRY(int, ibrdfW, (int ud, const unsigned short* filename), (ud, filename))
NI488_ENTRY(int, ibrdkey, (int ud, void* buf, int cnt), (ud, buf, cnt))
NI488_ENTRY(int, ibrpp, (int ud, char* ppr), (ud, ppr))
NI488_ENTRY(int, ibrsc, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibrsp, (int ud, char* spr), (ud, spr))
NI488_ENTRY(int, ibrsv, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibsad, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibsic, (int ud), (ud))
NI488_ENTRY(int, ibsre, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibstop, (int ud), (ud))
NI488_ENTRY(int, ibtmo, (int ud, int v), (ud, v))
NI488_ENTRY(int, ibtrg, (int ud), (ud))
NI488_ENTRY(int, ibunlockx, (int ud), (ud))
NI488_ENTRY(int, ibwait, (int ud, int mask), (ud, mask))
NI488_ENTRY(int, ibwrt, (int ud, const void* buf, ByteCount cnt), (ud, buf, cnt))
NI488_ENTRY(int, ibwrta, (int ud, const void* buf, ByteCount cnt), (ud, buf, cnt))
NI488_ENTRY(int, ibwrtfA, (int ud, const char* filename), (ud, filename))
NI488_ENTRY(int, ibwrtfW, (int ud, const unsigned short* filename), (ud, filename))
NI488_ENTRY(int, ibwrtkey, (int ud, const void* buf, int cnt), (ud, buf, cnt))
NI488_ENTRY(int, iblock, (int ud), (ud))
NI488_ENTRY(int, ibunlock, (int ud), (ud))
NI488_ENTRY(void, AllSpoll, (int boardID, const Addr4882_t* addrlist, short* results),
            (boardID, addrlist, results))
NI488_ENTRY(void, DevClear, (int boardID, Addr4882_t addr), (boardID, addr))
NI488_ENTRY(void, DevClearList, (int boardID, const Addr4882_t* addrlist), (boardID, addrlist))
NI488_ENTRY(void, EnableLocal, (int boardID, const Addr4882_t* addrlist), (boardID, addrlist))
NI488_ENTRY(void, EnableRemote, (int boardID, const Addr4882_t* addrlist), (boardID, addrlist))
NI488_ENTRY(void, FindLstn, (int boardID, const Addr4882_t* addrlist, Addr4882_t* results, int limit),
            (boardID, addrlist, results, limit))
NI488_ENTRY(void, FindRQS, (int boardID, const Addr4882_t* addrlist, short* devStat),
            (boardID, addrlist, devStat))
NI488_ENTRY(void, PassControl, (int boardID, Addr4882_t addr), (boardID, addr))
NI488_ENTRY(void, PPoll, (int boardID, short* result), (boardID, result))
NI488_ENTRY(void, PPollConfig, (int boardID, Addr4882_t addr, int dataLine, int lineSense),
            (boardID, addr, dataLine, lineSense))
NI488_ENTRY(void, PPollUnconfig, (int boardID, const Addr4882_t* addrlist), (boardID, addrlist))
NI488_ENTRY(void, RcvRespMsg, (int boardID, void* buffer, ByteCount cnt, int termination),
            (boardID, buffer, cnt, termination))
NI488_ENTRY(void, ReadStatusByte, (int boardID, Addr4882_t addr, short* result), (boardID, addr, result))
NI488_ENTRY(void, Receive, (int boardID, Addr4882_t addr, void* buffer, ByteCount cnt, int termination),
            (boardID, addr, buffer, cnt, termination))
NI488_ENTRY(void, ReceiveSetup, (int boardID, Addr4882_t addr), (boardID, addr))
NI488_ENTRY(void, ResetSys, (int boardID, const Addr4882_t* addrlist), (boardID, addrlist))
NI488_ENTRY(void, Send, (int boardID, Addr4882_t addr, const void* databuf, ByteCount datacnt, int eotMode),
            (boardID, addr, databuf, datacnt, eotMode))
NI488_ENTRY(void, SendCmds, (int boardID, const void* buffer, ByteCount cnt), (boardID, buffer, cnt))
NI488_ENTRY(void, SendDataBytes, (int boardID, const void* buffer, ByteCount cnt, int eotMode),
            (boardID, buffer, cnt, eotMode))
NI488_ENTRY(void, SendIFC, (int boardID), (boardID))
NI488_ENTRY(void, SendList,
            (int boardID, const Addr4882_t* addrlist, const void* databuf, ByteCount datacnt, int eotMode),
            (boardID, addrlist, databuf, datacnt, eotMode))
NI488_ENTRY(void, SendLLO, (int boardID), (boardID))
NI488_ENTRY(void, SendSetup, (int boardID, const Addr4882_t* addrlist), (boardID, addrlist))
NI488_ENTRY(void, SetRWLS, (int boardID, const Addr4882_t* addrlist), (boardID, addrlist))
NI488_ENTRY(void, TestSRQ, (int boardID, short* result), (boardID, result))
NI488_ENTRY(void, TestSys, (int boardID, const Addr4882_t* addrlist, short* results),
            (boardID, addrlist, results))
NI488_ENTRY(void, Trigger, (int boardID, Addr4882_t addr), (boardID, addr))
NI488_ENTRY(void, TriggerList, (int boardID, const Addr4882_t* addrlist), (boardID, addrlist))
NI488_ENTRY(void, WaitSRQ, (int boardID, short* result), (boardID, result))

#undef NI488_ENTRY
#undef NI488_NOTIFY_ENTRY
