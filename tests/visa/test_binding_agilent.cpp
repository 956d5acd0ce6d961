// "visa32.dll" lacks one entry point, "agvisa32.dll" is complete.
#include "exceptions.h"
#include "gpib_ag.h"
#include "standin_control.h"
#include "usb.h"
#include "visa.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ovelto;

namespace {

// Matches a whole log line exactly.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Log lines carry details after the function name, so most checks match a prefix.
bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
}

} // namespace

// Loaded directly, visa32.dll gives a module with one missing entry counted. viUnmapTrigger keeps
// its default LIBRARY_NFOUND, while the library answers viMapTrigger with VI_ERROR_NSUP_OPER.
// Unloading resets the module, the count to -1 and each slot.
TEST(VisaIncompleteLibrary, IncompleteTableCountsTheMissingEntry)
{
    VisaLibrary table;
    loadVisaLibrary(table, u"visa32.dll");
    ASSERT_NE(table.module, nullptr);
    EXPECT_EQ(table.missingCount, 1);
    // The one missing slot keeps its default entry, the others are the library's.
    EXPECT_EQ(table.viUnmapTrigger(1, 0, 0), visa::VI_ERROR_LIBRARY_NFOUND);
    EXPECT_EQ(table.viMapTrigger(1, 0, 0, 0), visa::VI_ERROR_NSUP_OPER);
    unloadVisaLibrary(table);
    EXPECT_EQ(table.module, nullptr);
    EXPECT_EQ(table.missingCount, -1);
    EXPECT_EQ(table.viMapTrigger(1, 0, 0, 0), visa::VI_ERROR_LIBRARY_NFOUND) << "slots reset on unload";
}

// Log lines begin with the library name. They show visa32.dll was loaded and found incomplete, and
// the resource manager was then opened in agvisa32.
TEST(VisaIncompleteLibrary, VisaLinkTakesTheCompleteAgilentLibrary)
{
    test::VisaStandIn standIn;
    Visa link;
    EXPECT_EQ(link.libraryKind(), "Agilent VISA");
    auto log = standIn.log();
    EXPECT_TRUE(contains(log, "incomplete load")) << "visa32.dll was tried first";
    EXPECT_TRUE(anyStartsWith(log, "agvisa32 viOpenDefaultRM"));
    EXPECT_FALSE(anyStartsWith(log, "incomplete viOpenDefaultRM")) << "the incomplete library is never used";
}

TEST(VisaIncompleteLibrary, ProcessWideTablesHoldTheCompleteAgilentLibrary)
{
    // The process-wide tables also ended up with the complete library, so no entries are missing.
    EXPECT_EQ(gpibAgVisaLibrary()->missingCount, 0);
    EXPECT_EQ(usbVisaLibrary()->missingCount, 0);
    EXPECT_NE(gpibAgVisaLibrary()->module, nullptr);
}

TEST(VisaIncompleteLibrary, RefusedResourceManagerReleasesTheLibrary)
{
    test::VisaStandIn standIn;
    // The true flag writes "@fail viOpenDefaultRM" into the resource file, so the library refuses
    // the resource manager.
    standIn.setResources({{"GPIB0::5::INSTR", "127.0.4.250:5025"}}, true);
    Visa link;
    // The kind stays, the library is gone: connect names the kind.
    EXPECT_EQ(link.libraryKind(), "Agilent VISA");
    try {
        link.connect("GPIB0::5::INSTR");
        ADD_FAILURE() << "no exception";
    } catch (const ovConnectExcept& failure) {
        EXPECT_EQ(failure.code, -1);
        EXPECT_STREQ(failure.what(), "Agilent VISA");
    }
    EXPECT_TRUE(link.findResourcesAs("?*INSTR").empty());
    EXPECT_THROW(link.write("x"), ovCommExcept);
    EXPECT_TRUE(standIn.calls("viOpen").empty());
}

TEST(VisaIncompleteLibrary, RefusedResourceManagerFailsGpibAndUsbOpen)
{
    test::VisaStandIn standIn;
    standIn.setResources({}, true);
    Gpib_ag gpib("GPIB0");
    try {
        gpib.open();
        ADD_FAILURE() << "no exception";
    } catch (const ovCommExcept& failure) {
        // Gpib_ag surfaces the refusal as VI_ERROR_SYSTEM_ERROR with the library's own description
        // text.
        EXPECT_EQ(failure.code, visa::VI_ERROR_SYSTEM_ERROR);
        EXPECT_STREQ(failure.what(), "Unknown system error (miscellaneous error).");
    }
    // Never opened, so close does not close a resource manager.
    gpib.close();
    Usb usb;
    EXPECT_THROW(usb.open(), ovCommExcept);
    usb.close();
    // Neither failed open left a session behind, so closing logs no viClose.
    EXPECT_TRUE(standIn.calls("viClose").empty());
}
