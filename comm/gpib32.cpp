/*
 * Binds the NI-488.2 library at run time and forwards each wrapper to its entry point through a
 * table of symbol slots. bind fills every slot under bindingMutex before it publishes the handle
 * in module, so a thread that sees the handle also sees the slots. After each call, refreshStatus
 * copies the library's status variables into the process-wide atomics, or sets the error state.
 * ibnotify wraps the caller's callback in a heap record that gpib32NotifyTrampoline frees once the
 * callback stops rearming.
 */
#include "gpib32.h"

#include "platform/dynlib.h"

#include <mutex>
#include <new>
#include <type_traits>

namespace ovelto::ni488 {

std::atomic<Status> ibsta{0};
std::atomic<ErrorNumber> iberr{0};
std::atomic<Count> ibcnt{0};
std::atomic<Count> ibcntl{0};

namespace {

constexpr const char* libraryName = "gpib-32.dll";
constexpr int slotCount = static_cast<int>(Gpib32Slot::SlotCount);

// Index i names the symbol for slot i, so the order must match Gpib32Slot; both list the entries
// from ni488entries.h with the same macro.
const char* const slotNames[slotCount] = {
    "ThreadIbsta", "ThreadIberr", "ThreadIbcnt", "ThreadIbcntl",
#define NI488_ENTRY(result, name, parameters, arguments) #name,
#include "ni488entries.h"
    "user_ibcnt",  "user_ibcntl", "user_iberr",  "user_ibsta",   "SetGpibStatusVariablesForThread",
};

// The binding. The slots are written once, under the lock, before the module is published; after
// that they are only read, also from the library's notification thread.
std::mutex bindingMutex;
std::atomic<platform::LibraryHandle> module{nullptr};
void* slots[slotCount] = {};

void* slotOf(Gpib32Slot slot)
{
    return slots[static_cast<int>(slot)];
}

template <typename Function> Function entryOf(Gpib32Slot slot)
{
    return reinterpret_cast<Function>(slotOf(slot));
}

void bind()
{
    std::lock_guard<std::mutex> guard(bindingMutex);
    // Another thread may have bound the library while this one waited for the lock.
    if (module.load(std::memory_order_acquire)) return;
    platform::LibraryHandle library = platform::loadLibrary(libraryName);
    // A failed load leaves module null, so the next wrapper call tries again.
    if (!library) return;
    // A symbol the library lacks leaves its slot null, which loadGpib32Library reports as
    // EntryMissing.
    for (int i = 0; i < slotCount; ++i)
        slots[i] =
            platform::librarySymbol(library, platform::librarySymbolName(libraryName, slotNames[i]).c_str());
    module.store(library, std::memory_order_release);
}

bool loaded()
{
    return module.load(std::memory_order_acquire) != nullptr;
}

void errorState(Count code)
{
    // Sets the process-wide copy, then also the library's own status for this thread when the
    // library is loaded and exports the setter.
    ibcntl = code;
    ibcnt = code;
    iberr = EDVR;
    ibsta = ERR | CMPL;
    if (loaded())
        if (auto setStatus = entryOf<SetStatusFunction>(Gpib32Slot::SetGpibStatusVariablesForThread))
            setStatus(ERR | CMPL, EDVR, code);
}

// The library's status variables are written by its calls in any thread.
Count readStatusVariable(Gpib32Slot slot)
{
    return __atomic_load_n(static_cast<const Count*>(slotOf(slot)), __ATOMIC_RELAXED);
}

bool hasStatusVariables()
{
    return slotOf(Gpib32Slot::user_ibcnt) && slotOf(Gpib32Slot::user_ibcntl) &&
           slotOf(Gpib32Slot::user_iberr) && slotOf(Gpib32Slot::user_ibsta);
}

void copyStatusVariables()
{
    ibcnt = readStatusVariable(Gpib32Slot::user_ibcnt);
    ibcntl = readStatusVariable(Gpib32Slot::user_ibcntl);
    iberr = readStatusVariable(Gpib32Slot::user_iberr);
    ibsta = readStatusVariable(Gpib32Slot::user_ibsta);
}

void refreshStatus()
{
    if (!loaded())
        errorState(LibraryNotLoaded);
    else if (hasStatusVariables())
        copyStatusVariables();
    else
        errorState(EntryMissing);
}

// Calls the entry in the slot with the wrapper's arguments and refreshes the status; without the
// library or the entry, returns ibsta (nothing for the functions without a result).
template <typename Result, typename Function> struct Entry {
    Gpib32Slot slot;

    template <typename... Arguments> Result operator()(Arguments... arguments) const
    {
        // A failed load has already set the error state, so returning ibsta hands the caller
        // ERR|CMPL.
        if (!loadGpib32Library(slot)) {
            if constexpr (std::is_void_v<Result>)
                return;
            else
                return ibsta;
        }
        auto function = entryOf<Function>(slot);
        if constexpr (std::is_void_v<Result>) {
            function(arguments...);
            refreshStatus();
        } else {
            Result result = function(arguments...);
            refreshStatus();
            return result;
        }
    }
};

// What ibnotify registers with the library in place of the caller's callback.
struct CallbackRecord {
    GpibNotifyCallback_t callback;
    void* refData;
};

int threadStatus(Gpib32Slot slot, const std::atomic<std::int32_t>& fallback)
{
    // When the load fails, the fallback is read after loadGpib32Library has put the error state
    // into it.
    if (loadGpib32Library(slot)) return entryOf<ThreadStatusFunction>(slot)();
    return fallback;
}

} // namespace

bool loadGpib32Library(Gpib32Slot slot)
{
    if (!loaded()) bind();
    if (loaded() && slotOf(slot)) return true;
    errorState(loaded() ? EntryMissing : LibraryNotLoaded);
    return false;
}

Status setGpib32ErrorStatus(Count code)
{
    // With a positive code and the library's status variables present, the library's own status is
    // copied and the code is ignored.
    if (loaded() && hasStatusVariables() && code > 0) {
        copyStatusVariables();
        return ibsta;
    }
    // Otherwise, no library gives LibraryNotLoaded, a code of 0 or above (status variables
    // missing) gives EntryMissing, and a negative code, say -5, goes into ibcnt and ibcntl as it
    // is.
    errorState(!loaded() ? LibraryNotLoaded : code >= 0 ? EntryMissing : code);
    return ibsta;
}

int gpib32NotifyTrampoline(int ud, int ibstaValue, int iberrValue, long ibcntlValue, void* refData)
{
    auto* record = static_cast<CallbackRecord*>(refData);
    if (!record || !record->callback) {
        errorState(loaded() ? NotifyFailed : LibraryNotLoaded);
        return 0;
    }
    refreshStatus();
    int rearm = record->callback(ud, ibstaValue, iberrValue, ibcntlValue, record->refData);
    // A result of 0 ends the notification, so the record is freed here; any other value keeps it
    // for the next call.
    if (rearm == 0) delete record;
    return rearm;
}

int ThreadIbsta()
{
    return threadStatus(Gpib32Slot::ThreadIbsta, ibsta);
}
int ThreadIberr()
{
    return threadStatus(Gpib32Slot::ThreadIberr, iberr);
}
int ThreadIbcnt()
{
    return threadStatus(Gpib32Slot::ThreadIbcnt, ibcnt);
}
int ThreadIbcntl()
{
    return threadStatus(Gpib32Slot::ThreadIbcntl, ibcntl);
}

// Each generated wrapper has its entry's own signature and forwards its arguments through Entry.
#define NI488_ENTRY(result, name, parameters, arguments)                                                     \
    result name parameters                                                                                   \
    {                                                                                                        \
        return Entry<result, result(*) parameters>{Gpib32Slot::name} arguments;                              \
    }
#define NI488_NOTIFY_ENTRY(result, name, parameters, arguments)
#include "ni488entries.h"

int ibnotify(int ud, int mask, GpibNotifyCallback_t callback, void* refData)
{
    if (!loadGpib32Library(Gpib32Slot::ibnotify)) return ibsta;
    auto libraryNotify = entryOf<decltype(&ibnotify)>(Gpib32Slot::ibnotify);
    // A null callback goes straight to the library with no record, so nothing needs freeing later.
    if (!callback) {
        int result = libraryNotify(ud, mask, nullptr, refData);
        refreshStatus();
        return result;
    }
    auto* record = new (std::nothrow) CallbackRecord{callback, refData};
    if (!record) {
        setGpib32ErrorStatus(NotifyFailed);
        return ibsta;
    }
    int result = libraryNotify(ud, mask, gpib32NotifyTrampoline, record);
    refreshStatus();
    // A notification the library refused never calls back to release the record.
    if (result & ERR) delete record;
    return result;
}

} // namespace ovelto::ni488
