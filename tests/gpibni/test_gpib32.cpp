// The NI-488.2 binding against the stand-in library and its variants. Every suite runs with the
// library its CTest environment names (tests/gpibni/CMakeLists.txt), each test in a process of its
// own, so each test starts with the library unbound.

#include "exceptions.h"
#include "expectthrows.h"
#include "gpib32.h"
#include "gpib_ni.h"
#include "platform/dynlib.h"
#include "portfactory.h"
#include "standin.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ovelto;
using namespace ovelto::ni488;

namespace {

// Every failing call in these tests leaves ERR together with CMPL in ibsta, so one constant serves
// all the error checks.
constexpr Status errorStatus = ERR | CMPL;

const char* const boundNames[] = {
    "ThreadIbsta", "ThreadIberr", "ThreadIbcnt", "ThreadIbcntl",
#define NI488_ENTRY(result, name, parameters, arguments) #name,
#include "ni488entries.h"
    "user_ibcnt",  "user_ibcntl", "user_iberr",  "user_ibsta",   "SetGpibStatusVariablesForThread",
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The binding's own failures: ibsta holds errorStatus, iberr holds EDVR, and both counts carry the
// binding's code (LibraryNotLoaded, EntryMissing or NotifyFailed), so a caller tells them from
// library errors by ibcntl.
void expectErrorState(Count code)
{
    EXPECT_EQ(ibsta.load(), errorStatus);
    EXPECT_EQ(iberr.load(), EDVR);
    EXPECT_EQ(ibcnt.load(), code);
    EXPECT_EQ(ibcntl.load(), code);
}

} // namespace

// --- The full stand-in ----------------------------------------------------------------------------

TEST(Gpib32Binding, LibraryIsLoadedAtFirstUse)
{
    // Each test runs in a process of its own, so nothing has loaded the library before the first
    // binding call.
    EXPECT_FALSE(StandIn::isLoaded());
    // Cleared so that the checks below show the status the ibdev call itself left.
    ibsta = 0;
    int ud = ibdev(0, 1, 0, T1s, 1, 0); // no board configured in a fresh stand-in
    EXPECT_TRUE(StandIn::isLoaded());
    EXPECT_EQ(ud, -1);
    EXPECT_EQ(ibsta.load(), errorStatus);
    EXPECT_EQ(iberr.load(), ENEB);

    // This opens the one copy the binding has already loaded, and its construction resets that
    // copy, so the board is added to the very library the binding calls.
    StandIn standIn;
    standIn.addBoard(0);
    ud = ibdev(0, 1, 0, T1s, 1, 0);
    EXPECT_GE(ud, 0);
    EXPECT_EQ(ibsta.load(), CMPL);
    // The log shows T1s reaching the library as 11.
    EXPECT_TRUE(contains(standIn.log(), "ibdev(0,1,0,11,1,0)"));
}

TEST(Gpib32Binding, StandInExportsEveryNameTheBindingLooksUp)
{
    StandIn standIn;
    // RTLD_NOLOAD yields the copy already in the process and never loads one; the StandIn above
    // keeps it loaded.
    void* library = dlopen(std::getenv("OVELTO_GPIB32_LIB"), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    for (const char* name : boundNames)
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    dlclose(library);
    // The binding's wrappers are no C symbols of the process that a library could bind to.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "ibdev"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "ibsta"), nullptr);
}

TEST(Gpib32Binding, StatusOfEachCallIsCopiedFromTheLibrary)
{
    StandIn standIn;
    standIn.addBoard(0);
    // The descriptor starts at address 3 with T3s; the cases below run in order on it and depend
    // on what earlier ones left.
    int ud = ibdev(0, 3, 0, T3s, 1, 0);
    ASSERT_EQ(ibsta.load(), CMPL);

    struct Case {
        const char* what;
        std::function<int()> call;
        Status sta;
        ErrorNumber err;
    };
    // Worked through: ibpad(31) fails and keeps address 3, so ibpad(9) reports 3 in iberr; ibtmo
    // then reports the T3s code set by ibdev; ibclr finds nobody attached at address 9.
    const Case cases[] = {
        {"address out of range", [&] { return ibpad(ud, 31); }, errorStatus, EARG},
        {"new address, former one in iberr", [&] { return ibpad(ud, 9); }, CMPL, 3},
        {"time-out code, former one in iberr", [&] { return ibtmo(ud, T30s); }, CMPL, T3s},
        {"time-out code out of range", [&] { return ibtmo(ud, 18); }, errorStatus, EARG},
        {"unknown descriptor", [&] { return ibclr(ud + 100); }, errorStatus, EDVR},
        {"nobody at the address", [&] { return ibclr(ud); }, errorStatus, ENOL},
        {"no capability", [&] { return ibtrg(ud); }, errorStatus, ECAP},
    };
    for (const Case& c : cases) {
        int result = c.call();
        // For these calls the returned value is the status itself.
        EXPECT_EQ(result, c.sta) << c.what;
        EXPECT_EQ(ibsta.load(), c.sta) << c.what;
        EXPECT_EQ(iberr.load(), c.err) << c.what;
    }
}

TEST(Gpib32Binding, ThreadStatusIsKeptPerThread)
{
    StandIn standIn;
    standIn.addBoard(0);
    // The promises order the steps: the other thread fails first, this thread then succeeds, and
    // only afterwards does the other thread read its own status, which must still be the error.
    std::promise<void> failed, checked;
    std::promise<int> otherThreadStatus;
    std::thread other([&] {
        ibdev(4, 1, 0, T1s, 1, 0); // no such board
        failed.set_value();
        checked.get_future().wait();
        otherThreadStatus.set_value(ThreadIbsta());
    });
    failed.get_future().wait();
    int ud = ibdev(0, 1, 0, T1s, 1, 0);
    ASSERT_GE(ud, 0);
    EXPECT_EQ(ThreadIbsta(), CMPL);
    EXPECT_EQ(ibsta.load(), CMPL); // the process's view is this thread's last call
    checked.set_value();
    // The other thread still sees its own failed ibdev, though this thread's later success rewrote
    // the process status.
    EXPECT_EQ(otherThreadStatus.get_future().get(), errorStatus);
    other.join();
}

TEST(Gpib32Binding, ErrorStatusForACode)
{
    StandIn standIn;
    standIn.addBoard(0);
    ibdev(0, 1, 0, T1s, 1, 0);
    ASSERT_EQ(ibsta.load(), CMPL);

    // A positive code takes the library's own status.
    EXPECT_EQ(setGpib32ErrorStatus(5), CMPL);
    // A positive code leaves the status of the last library call untouched.
    EXPECT_EQ(ibsta.load(), CMPL);

    // Zero: entry missing; the library's per-thread status is set as well.
    EXPECT_EQ(setGpib32ErrorStatus(0), errorStatus);
    // Zero is turned into EntryMissing.
    expectErrorState(EntryMissing);
    EXPECT_EQ(ThreadIbsta(), errorStatus);
    EXPECT_EQ(ThreadIbcntl(), EntryMissing);
    // The log shows that the library's per-thread setter was called, not only the process
    // variables written.
    EXPECT_TRUE(contains(standIn.log(), "SetGpibStatusVariablesForThread(0x8100,0,0xeabad006)"));

    // The notification code is negative as a 32-bit number and is kept as it is.
    EXPECT_EQ(setGpib32ErrorStatus(NotifyFailed), errorStatus);
    expectErrorState(NotifyFailed);
    // Compared as an unsigned 32-bit value so the check holds on the bit pattern whatever the
    // signedness of Count.
    EXPECT_EQ(static_cast<std::uint32_t>(ibcntl.load()), 0xEABAD007u);
    EXPECT_EQ(ThreadIbcntl(), NotifyFailed);
}

TEST(Gpib32Binding, NotificationWithoutRecordIsAnError)
{
    StandIn standIn;
    ibdev(0, 1, 0, T1s, 1, 0); // binds
    // Null reference data means the binding has no record for the notification: the trampoline
    // answers 0, so the library does not re-arm, and it reports NotifyFailed.
    EXPECT_EQ(gpib32NotifyTrampoline(32, CMPL, 0, 0, nullptr), 0);
    expectErrorState(NotifyFailed);
}

TEST(Gpib32Binding, NotificationCallsBackUntilTheCallbackReturnsZero)
{
    StandIn standIn;
    standIn.addBoard(0);
    int ud = ibdev(0, 1, 0, T1s, 1, 0);
    ASSERT_GE(ud, 0);

    Notifications seen;
    // Worked through: the callback answers CMPL on calls 1 and 2 and 0 on call 3, so three calls
    // in all.
    seen.rearmTimes = 2; // re-armed twice, then released
    EXPECT_EQ(ibnotify(ud, CMPL, Notifications::callback, &seen), CMPL);
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        // Waits up to five seconds for the third call; the callback notifies under the same mutex,
        // so no call is missed.
        ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.calls == 3; }));
    }
    ASSERT_EQ(standIn.waitNotifyEnded(ud, 5000), 1);
    EXPECT_EQ(seen.calls, 3);
    EXPECT_EQ(seen.ud, ud);
    EXPECT_EQ(seen.sta & CMPL, CMPL);
    EXPECT_EQ(seen.refData, &seen); // the caller's reference data, not the wrapper's record
    ibonl(ud, 0);
}

TEST(Gpib32Binding, RefusedNotificationReleasesItsRecord)
{
    StandIn standIn;
    standIn.addBoard(0);
    int ud = ibdev(0, 1, 0, T1s, 1, 0);
    Notifications seen;
    // An invalid mask: the library refuses, and the sanitizer build sees no record left behind.
    EXPECT_EQ(ibnotify(ud, 0x0001, Notifications::callback, &seen), errorStatus);
    // The refused mask gives EARG, and the callback never ran.
    EXPECT_EQ(iberr.load(), EARG);
    EXPECT_EQ(seen.calls, 0);
    ibonl(ud, 0);
}

// --- No library ------------------------------------------------------------------------------------

TEST(Gpib32Missing, EveryCallLeavesTheNotLoadedCode)
{
    // Without the library even ibdev, whose result would be a descriptor, returns the error
    // status.
    EXPECT_EQ(ibdev(0, 1, 0, T1s, 1, 0), errorStatus);
    expectErrorState(LibraryNotLoaded);

    // Cleared so that TestSRQ, which returns nothing, shows that it set the status itself.
    ibsta = 0;
    short result = 0;
    TestSRQ(0, &result); // a function without a result
    expectErrorState(LibraryNotLoaded);

    EXPECT_EQ(ibnotify(
                  32, CMPL, [](int, int, int, long, void*) { return 0; }, nullptr),
              errorStatus);
    expectErrorState(LibraryNotLoaded);
}

TEST(Gpib32Missing, ThreadStatusFallsBackToTheProcessStatus)
{
    // The process status is set to CMPL first, yet the accessor returns errorStatus: its own
    // failed load writes the process status it then falls back to.
    ibsta = CMPL;
    EXPECT_EQ(ThreadIbsta(), errorStatus);
    EXPECT_EQ(ThreadIbcntl(), LibraryNotLoaded);
}

TEST(Gpib32Missing, ErrorStatusCodesWithoutLibrary)
{
    // Without the library every code, positive or NotifyFailed, is replaced by LibraryNotLoaded.
    EXPECT_EQ(setGpib32ErrorStatus(5), errorStatus);
    expectErrorState(LibraryNotLoaded);
    EXPECT_EQ(setGpib32ErrorStatus(NotifyFailed), errorStatus);
    expectErrorState(LibraryNotLoaded);
    EXPECT_EQ(gpib32NotifyTrampoline(32, CMPL, 0, 0, nullptr), 0);
    expectErrorState(LibraryNotLoaded);
}

TEST(Gpib32Missing, LinkOpenReportsSystemError)
{
    Gpib_ni link(0);
    auto e = expectThrowsExactly<ovCommExcept>([&] { link.open(); });
    // Code 0 is the text "System error" of nierrorText, as ErrorTexts shows; the descriptor stays
    // -1 and ibcntl tells the cause.
    EXPECT_EQ(e.code, 0);
    EXPECT_STREQ(e.what(), "System error");
    EXPECT_EQ(link.getDescriptor(), -1);
    EXPECT_EQ(ibcntl.load(), LibraryNotLoaded);
}

TEST(Gpib32Missing, GpibPortConnectReportsSystemError)
{
    Port_ptr port = getPort("GPIB0");
    ASSERT_TRUE(port->isGpib());
    auto* link = dynamic_cast<Gpib_ni*>(port->getLink());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->getBoardIndex(), 0);
    auto e = expectThrowsExactly<ovCommExcept>([&] { port->connect("5"); });
    EXPECT_STREQ(e.what(), "System error");
    // The failed connect leaves the port without an address.
    EXPECT_STREQ(port->getAddress(), "");
}

// --- A library that appears after a failed load ------------------------------------------------------

TEST(Gpib32LateLibrary, FailedLoadIsTriedAgain)
{
    const std::string path = std::getenv("OVELTO_GPIB32_LIB");
    const std::string directory = path.substr(0, path.find_last_of('/'));
    // Nothing may lie at the path, so the first load fails; the directory is made so the link
    // below can be created.
    std::remove(path.c_str());
    ::mkdir(directory.c_str(), 0755);

    EXPECT_EQ(ibdev(0, 1, 0, T1s, 1, 0), errorStatus);
    expectErrorState(LibraryNotLoaded);

    // The stand-in lies one directory above.
    const std::string standIn = directory.substr(0, directory.find_last_of('/')) + "/libgpib32standin.so";
    ASSERT_EQ(::symlink(standIn.c_str(), path.c_str()), 0);
    ibdev(0, 1, 0, T1s, 1, 0); // loads now: the stand-in has no board 0 yet
    // The link is removed once the library is loaded; the loaded copy stays in the process.
    std::remove(path.c_str());
    // ENEB comes from the library itself (no StandIn added board 0), which shows the second call
    // loaded it.
    EXPECT_EQ(ibsta.load(), errorStatus);
    EXPECT_EQ(iberr.load(), ENEB);
}

// --- Libraries that lack entries ----------------------------------------------------------------------

TEST(Gpib32NoEventx, MissingEntryFailsAloneAndTheOthersWork)
{
    StandIn standIn;
    standIn.addBoard(0);
    short event = 0;
    // The missing entry fails on its own with EntryMissing, while ibdev and ibonl below still
    // work.
    EXPECT_EQ(ibeventx(32, &event), errorStatus);
    expectErrorState(EntryMissing);

    int ud = ibdev(0, 1, 0, T1s, 1, 0);
    EXPECT_EQ(ibsta.load(), CMPL);
    EXPECT_EQ(ibonl(ud, 0), CMPL);
    EXPECT_EQ(standIn.descriptorsOnline(), 0);

    // It fails again on a valid descriptor: a missing entry keeps failing on every call.
    EXPECT_EQ(ibeventx(ud, &event), errorStatus);
    EXPECT_EQ(ibcntl.load(), EntryMissing);
}

TEST(Gpib32NoLn, LinkConnectFailsOnTheMissingListenerCheck)
{
    StandIn standIn;
    standIn.addBoard(0);
    Gpib_ni link(0);
    auto e = expectThrowsExactly<ovConnectExcept>([&] { link.connect("7"); });
    EXPECT_EQ(e.code, 0);
    EXPECT_STREQ(e.what(), "System error");
    // ibpad ran (it is logged) and the connect then failed on the missing ibln, with code 0 and
    // EntryMissing in ibcntl.
    EXPECT_EQ(ibcntl.load(), EntryMissing);
    EXPECT_TRUE(contains(standIn.log(), "ibpad(32,7)"));
}

TEST(Gpib32NoStatusVariables, CallsRunButReportTheMissingEntry)
{
    StandIn standIn;
    standIn.addBoard(0);
    int ud = ibdev(0, 1, 0, T1s, 1, 0);
    EXPECT_EQ(ud, 32); // the library did make the descriptor
    // The library made descriptor 32, yet the process status reports EntryMissing because the
    // status variables cannot be read.
    expectErrorState(EntryMissing);
    EXPECT_EQ(ThreadIbsta(), errorStatus); // set in the library through its setter
    EXPECT_EQ(ThreadIbcntl(), EntryMissing);
    ibonl(ud, 0);
}

TEST(Gpib32NoStatusVariables, LinkOpenTakesTheDescriptorOfflineAgain)
{
    StandIn standIn;
    standIn.addBoard(0);
    Gpib_ni link(0);
    expectThrowsExactly<ovCommExcept>([&] { link.open(); });
    EXPECT_EQ(link.getDescriptor(), -1);
    // After the failed open the link took the descriptor it had received offline again, so none
    // stays online.
    EXPECT_TRUE(contains(standIn.log(), "ibonl(32,0)"));
    EXPECT_EQ(standIn.descriptorsOnline(), 0);
}

TEST(Gpib32NoThreadStatus, AccessorsGiveTheProcessStatus)
{
    StandIn standIn;
    standIn.addBoard(0);
    int ud = ibdev(0, 1, 0, T1s, 1, 0);
    // In this variant the process status comes through.
    ASSERT_EQ(ibsta.load(), CMPL);
    // The missing accessor yields errorStatus and sets ibcntl to EntryMissing, and the log shows
    // no call of the library's setter.
    EXPECT_EQ(ThreadIbsta(), errorStatus);
    EXPECT_EQ(ibcntl.load(), EntryMissing);
    EXPECT_FALSE(contains(standIn.log(), "SetGpibStatusVariablesForThread"));
    ibonl(ud, 0);
}

// --- Status-variable names of the shared object behind "gpib-32.dll" -------------------------------

TEST(Gpib32SymbolNames, LinuxGpibLibraryNamesTheStatusVariablesWithoutPrefix)
{
    const struct {
        const char* libraryFile; // $OVELTO_GPIB32_LIB, or null for the default
        const char* libraryName;
        const char* symbol;
        const char* expected;
    } cases[] = {
        {nullptr, "gpib-32.dll", "user_ibsta", "ibsta"},
        {nullptr, "gpib-32.dll", "user_iberr", "iberr"},
        {nullptr, "gpib-32.dll", "user_ibcnt", "ibcnt"},
        {nullptr, "GPIB-32.DLL", "user_ibcntl", "ibcntl"},
        {nullptr, "gpib-32.dll", "ibdev", "ibdev"},
        {nullptr, "gpib-32.dll", "ThreadIbsta", "ThreadIbsta"},
        {nullptr, "visa32.dll", "user_ibsta", "user_ibsta"},
        {"/usr/local/lib/libgpib.so.0.3.0", "gpib-32.dll", "user_ibsta", "ibsta"},
        {"/build/tests/gpibni/libgpib32standin.so", "gpib-32.dll", "user_ibsta", "user_ibsta"},
        {"/opt/ni/libni4882.so", "gpib-32.dll", "user_ibcntl", "user_ibcntl"},
    };
    for (const auto& c : cases) {
        // Set or unset for each case, since librarySymbolName reads the variable.
        if (c.libraryFile)
            ::setenv("OVELTO_GPIB32_LIB", c.libraryFile, 1);
        else
            ::unsetenv("OVELTO_GPIB32_LIB");
        EXPECT_EQ(platform::librarySymbolName(c.libraryName, c.symbol), c.expected)
            << (c.libraryFile ? c.libraryFile : "default") << " " << c.symbol;
    }
}
