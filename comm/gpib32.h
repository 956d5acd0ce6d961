#pragma once

// Run-time binding of the NI-488.2 library "gpib-32.dll" (mapped to a shared object by the
// platform layer). One wrapper of the same name and signature per library function: the first
// call of any of them loads the library and looks up every entry; each wrapper then calls the
// library and copies the library's status into ibsta, iberr, ibcnt and ibcntl. Without the library
// or without the entry, nothing is called and the status tells why: ibsta ERR|CMPL, iberr EDVR,
// ibcnt and ibcntl LibraryNotLoaded or EntryMissing. Nothing here throws.

#include "ni488.h"

#include <atomic>

namespace ovelto::ni488 {

// Status of the last wrapper call, process-wide. Atomic because ibnotify callbacks refresh it from
// the library's own thread.
extern std::atomic<Status> ibsta;
extern std::atomic<ErrorNumber> iberr;
extern std::atomic<Count> ibcnt;
extern std::atomic<Count> ibcntl;

// The library's symbols in load order: the four per-thread status functions, the entry points of
// ni488entries.h, the four status variables and the status setter.
enum class Gpib32Slot : int {
    ThreadIbsta,
    ThreadIberr,
    ThreadIbcnt,
    ThreadIbcntl,
#define NI488_ENTRY(result, name, parameters, arguments) name,
#include "ni488entries.h"
    user_ibcnt,
    user_ibcntl,
    user_iberr,
    user_ibsta,
    SetGpibStatusVariablesForThread,
    SlotCount
};

// Loads the library if it is not loaded yet (a failed load is tried again next time) and answers
// whether the slot holds a symbol; false leaves the error status.
bool loadGpib32Library(Gpib32Slot slot);

// Puts the status into the error state for a code (the library's own status when it is present
// and the code positive) and returns ibsta.
Status setGpib32ErrorStatus(Count code);

// The callback that ibnotify hands to the library in place of the caller's; refData is the
// wrapper's callback record.
int gpib32NotifyTrampoline(int ud, int ibstaValue, int iberrValue, long ibcntlValue, void* refData);

// The calling thread's status as the library keeps it; the process-wide variable when the library
// or the function is missing.
int ThreadIbsta();
int ThreadIberr();
int ThreadIbcnt();
int ThreadIbcntl();

#define NI488_ENTRY(result, name, parameters, arguments) result name parameters;
#include "ni488entries.h"

} // namespace ovelto::ni488
