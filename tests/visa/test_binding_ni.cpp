// Both names map to complete libraries; the call log of this process is named by CTest before main.
#include "gpib_ag.h"
#include "port.h"
#include "portfactory.h"
#include "standin_control.h"
#include "usb.h"
#include "visa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>

using namespace ovelto;

namespace {

// Exact prefix test on each line; a line shorter than the prefix compares unequal, so it never
// counts as a match.
bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
}

// Built before every ordinary static object, so destroyed after them all, the process-wide VISA
// tables included: a port held here is the last thing to go at exit.
struct LateHolder {
    // Resetting here releases the port only after the process-wide VISA tables are gone; the exit
    // test still expects the port's close to be logged before the library's unload.
    ~LateHolder() { port.reset(); }
    // Empty in the test process; only the death-test child of the last test fills it.
    Port_ptr port;
};
__attribute__((init_priority(101))) LateHolder lateHolder;

bool isMapped(const char* path)
{
    // RTLD_NOLOAD never maps a file: it hands back a handle only if the library is already in the
    // process, and that handle raises the reference count, so the dlclose below gives it back
    // without unloading anything.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

} // namespace

TEST(VisaCompleteLibrary, ProcessWideTablesAreBoundBeforeMain)
{
    // Nothing in this test has touched VISA yet: the load was logged by static initialisation.
    auto log = test::processLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "agvisa32 load");
    EXPECT_FALSE(anyStartsWith(log, "visa32 ")) << "visa32.dll is only loaded by a Visa link";
    EXPECT_EQ(gpibAgVisaLibrary()->missingCount, 0);
    EXPECT_EQ(usbVisaLibrary()->missingCount, 0);
    // Both process-wide tables share one module handle, so a single load of agvisa32 serves the
    // GPIB and USB links.
    EXPECT_EQ(gpibAgVisaLibrary()->module, usbVisaLibrary()->module);
    EXPECT_TRUE(isMapped(OVELTO_STANDIN_AGVISA32));
}

TEST(VisaCompleteLibrary, VisaLinkTakesNiVisaAndNeverAgilent)
{
    // The log keeps growing over the whole process, so only the entries past this count belong to
    // this test.
    const std::size_t before = test::processLog().size();
    {
        // Scoped so that the link is destroyed before the log is read; the checks below see its
        // whole life, its close included.
        Visa link;
        EXPECT_EQ(link.libraryKind(), "NI VISA");
        EXPECT_TRUE(isMapped(OVELTO_STANDIN_VISA32));
    }
    auto log = test::processLog();
    std::vector<std::string> added(log.begin() + static_cast<long>(before), log.end());
    EXPECT_TRUE(anyStartsWith(added, "visa32 load"));
    EXPECT_TRUE(anyStartsWith(added, "visa32 viOpenDefaultRM"));
    EXPECT_TRUE(anyStartsWith(added, "visa32 viClose <rm>")) << "the resource manager is closed";
    EXPECT_FALSE(anyStartsWith(added, "agvisa32 ")) << "agvisa32.dll is not touched for a Visa link";
    EXPECT_FALSE(isMapped(OVELTO_STANDIN_VISA32)) << "the library is released with the link";
}

TEST(VisaCompleteLibrary, SharedTableStaysLoadedWhileAHolderLives)
{
    SharedVisaLibrary first = loadSharedVisaLibrary(u"visa32.dll");
    ASSERT_EQ(first->missingCount, 0);
    // A copy keeps the library mapped: after the first copy is reset the holder still maps it and
    // its calls work, and only the last reset unmaps it.
    SharedVisaLibrary holder = first;
    first.reset();
    ASSERT_TRUE(isMapped(OVELTO_STANDIN_VISA32));
    ViSession manager = 0;
    EXPECT_EQ(holder->viOpenDefaultRM(&manager), visa::VI_SUCCESS);
    EXPECT_EQ(holder->viClose(manager), visa::VI_SUCCESS);
    holder.reset();
    EXPECT_FALSE(isMapped(OVELTO_STANDIN_VISA32));
}

TEST(VisaCompleteLibrary, UnloadResetsEverySlot)
{
    VisaLibrary table;
    loadVisaLibrary(table, u"visa32.dll");
    ASSERT_EQ(table.missingCount, 0);
    unloadVisaLibrary(table);
    EXPECT_EQ(table.module, nullptr);
    // -1 marks a table with no library behind it, as distinct from 0 for a fully bound one.
    EXPECT_EQ(table.missingCount, -1);
    // 7 is a marker: an unloaded slot answers VI_ERROR_LIBRARY_NFOUND without writing to its
    // output argument.
    ViSession manager = 7;
    EXPECT_EQ(table.viOpenDefaultRM(&manager), visa::VI_ERROR_LIBRARY_NFOUND);
    EXPECT_EQ(manager, 7u);
}

TEST(VisaCompleteLibrary, EveryEntryPointIsExportedByTheStandIns)
{
    struct Case {
        const char* path;
        std::size_t missing;
    } cases[] = {{OVELTO_STANDIN_VISA32, 0}, {OVELTO_STANDIN_AGVISA32, 0}, {OVELTO_STANDIN_INCOMPLETE, 1}};
    for (const Case& library : cases) {
        void* handle = dlopen(library.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        std::size_t missing = 0;
        // Every entry point is looked up by name; the incomplete library is expected to lack
        // exactly one of them.
        for (std::size_t slot = 0; slot < VISA_ENTRY_POINT_COUNT; ++slot)
            if (!dlsym(handle, visaEntryPointName(slot))) ++missing;
        EXPECT_EQ(missing, library.missing) << library.path;
        dlclose(handle);
    }
    // The name table runs from viOpenDefaultRM at index 0 to viUnmapTrigger at 74, and index 75
    // gives null.
    EXPECT_STREQ(visaEntryPointName(0), "viOpenDefaultRM");
    EXPECT_STREQ(visaEntryPointName(74), "viUnmapTrigger");
    EXPECT_EQ(visaEntryPointName(75), nullptr);
}

TEST(VisaCompleteLibrary, PortAliveAtExitNeverCallsAnUnloadedLibrary)
{
    test::VisaStandIn standIn;
    // EXPECT_EXIT runs the block in a child process, so lateHolder is filled there only, and
    // std::exit runs the static destructors in that child while the test process keeps its empty
    // holder.
    EXPECT_EXIT(
        {
            lateHolder.port = getPort("GPIB0:AG");
            lateHolder.port->open();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // At exit the port closed its resource manager through the library, which was released after.
    auto log = standIn.log();
    auto closed = std::find(log.begin(), log.end(), "agvisa32 viClose <rm>");
    auto unloaded = std::find(log.begin(), log.end(), "agvisa32 unload");
    ASSERT_NE(closed, log.end());
    ASSERT_NE(unloaded, log.end());
    // Iterators into one vector compare by position: the close must come earlier in the log than
    // the unload.
    EXPECT_LT(closed, unloaded);
}
