// The stand-in library's own rules that the link tests rely on: search expressions, the resource
// file read again at each call, status texts and the closing of find lists.
#include "standin_control.h"
#include "visalibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ovelto;

namespace {

// Loads the library straight into a VisaLibrary table and opens one resource manager per test;
// TearDown closes it and unloads.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The empty u"" literal joined to the path's literal makes a char16_t string, the path
        // type loadVisaLibrary takes.
        loadVisaLibrary(library, u"" OVELTO_STANDIN_VISA32_U16);
        ASSERT_EQ(library.missingCount, 0);
        ASSERT_EQ(library.viOpenDefaultRM(&manager), visa::VI_SUCCESS);
    }

    void TearDown() override
    {
        // The status is not checked: the test that closes the manager itself opens a new one, so
        // this close still has a live manager.
        library.viClose(manager);
        unloadVisaLibrary(library);
    }

    // Every resource the expression finds, through viFindRsrc and viFindNext.
    std::vector<std::string> find(const std::string& expression, ViStatus* status = nullptr)
    {
        std::vector<std::string> found;
        ViFindList list = 0;
        ViUInt32 count = 0;
        char description[visa::VI_FIND_BUFLEN] = {};
        // The first match arrives in description from viFindRsrc itself, so viFindNext runs count
        // - 1 times, and one more call must report the list used up.
        ViStatus result = library.viFindRsrc(manager, expression.c_str(), &list, &count, description);
        if (status) *status = result;
        // On failure no list is closed; the not-found test shows the list handle comes back 0.
        if (result < visa::VI_SUCCESS) return found;
        found.emplace_back(description);
        for (ViUInt32 i = 1; i < count; ++i) {
            EXPECT_EQ(library.viFindNext(list, description), visa::VI_SUCCESS);
            found.emplace_back(description);
        }
        EXPECT_EQ(library.viFindNext(list, description), visa::VI_ERROR_RSRC_NFOUND);
        EXPECT_EQ(library.viClose(list), visa::VI_SUCCESS);
        return found;
    }

    test::VisaStandIn standIn;
    VisaLibrary library;
    ViSession manager = 0;
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(StandIn, SearchExpressionsMatchLikeVisa)
{
    standIn.setResources({
        {"GPIB0::5::INSTR", "127.0.4.200:1"},
        {"GPIB1::12::INSTR", "127.0.4.200:2"},
        {"USB0::0x0CE9::0x1009::SN42::INSTR", "127.0.4.200:3"},
        {"USB0::3305::4105::SN43::INSTR", "127.0.4.200:4"},
        {"TCPIP0::127.0.4.9::5025::SOCKET", "127.0.4.200:5"},
        {"ASRL3::INSTR", "127.0.4.200:6"},
    });
    // '?' is one character, so "GPIB[0-9]::?::INSTR" takes address 5 but not 12; "[^0]" rules out
    // board 0; "?*INSTR" leaves out the SOCKET name; '+' is one or more of the element before it.
    struct Case {
        const char* expression;
        Names found;
    } cases[] = {
        {"?*INSTR",
         {"GPIB0::5::INSTR", "GPIB1::12::INSTR", "USB0::0x0CE9::0x1009::SN42::INSTR",
          "USB0::3305::4105::SN43::INSTR", "ASRL3::INSTR"}},
        {"?*",
         {"GPIB0::5::INSTR", "GPIB1::12::INSTR", "USB0::0x0CE9::0x1009::SN42::INSTR",
          "USB0::3305::4105::SN43::INSTR", "TCPIP0::127.0.4.9::5025::SOCKET", "ASRL3::INSTR"}},
        {"GPIB?*INSTR", {"GPIB0::5::INSTR", "GPIB1::12::INSTR"}},
        {"GPIB[0-9]::?::INSTR", {"GPIB0::5::INSTR"}},
        {"GPIB[^0]*::12::INSTR", {"GPIB1::12::INSTR"}},
        // Case-insensitive, as VISA compares resource names.
        {"USB[0-9]*::0x0ce9::0x1009::?*INSTR", {"USB0::0x0CE9::0x1009::SN42::INSTR"}},
        {"usb[0-9]*::3305::4105::?*instr", {"USB0::3305::4105::SN43::INSTR"}},
        // '*' repeats the element before it: "B*" is any number of B, so "GPIB*0" fits "GPIB0"...
        {"GPIB*0::5::INSTR", {"GPIB0::5::INSTR"}},
        // ... and "GPI*0" does not, since a "B" stands between.
        {"GPI*0::5::INSTR", {}},
        {"ASRL+3::INSTR", {"ASRL3::INSTR"}},
        {"GPIB0::5::INSTR|ASRL?*", {"GPIB0::5::INSTR", "ASRL3::INSTR"}},
        // '.' is an ordinary character in a VISA expression.
        {"TCPIP0::127.0.4.9::5025::SOCKET", {"TCPIP0::127.0.4.9::5025::SOCKET"}},
        {"TCPIP0::127x0x4x9::5025::SOCKET", {}},
        {"VXI?*INSTR", {}},
    };
    for (const Case& search : cases) {
        ViStatus status = 0;
        EXPECT_EQ(find(search.expression, &status), search.found) << search.expression;
        // An empty result must come with the not-found status, any match with success.
        EXPECT_EQ(status, search.found.empty() ? visa::VI_ERROR_RSRC_NFOUND : visa::VI_SUCCESS)
            << search.expression;
    }
}

TEST_F(StandIn, NothingFoundAnswersResourceNotFoundWithAnEmptyList)
{
    // 77 marks both outputs: a search that finds nothing still writes 0 to count and list.
    ViFindList list = 77;
    ViUInt32 count = 77;
    char description[visa::VI_FIND_BUFLEN] = "previous";
    EXPECT_EQ(library.viFindRsrc(manager, "?*INSTR", &list, &count, description), visa::VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, 0u);
    // The unclosed bracket makes the expression invalid, a status apart from not-found, and the
    // log records it as an invalid expression.
    EXPECT_EQ(library.viFindRsrc(manager, "GPIB[0-9", &list, &count, description), visa::VI_ERROR_INV_EXPR);
    EXPECT_EQ(standIn.calls("viFindRsrc"), (Names{"?*INSTR count=0", "GPIB[0-9 -> invalid expression"}));
}

TEST_F(StandIn, ResourceFileIsReadAgainAtEachSearchAndOpen)
{
    standIn.setResources({{"USB0::0x0CE9::0x1009::SN1::INSTR", "127.0.4.200:9"}});
    EXPECT_EQ(find("USB?*INSTR"), Names{"USB0::0x0CE9::0x1009::SN1::INSTR"});
    // The module reboots into its loader and shows up under another product id.
    standIn.setResources({{"USB0::0x0CE9::0x100A::SN1::INSTR", "127.0.4.200:9"}});
    EXPECT_EQ(find("USB?*INSTR"), Names{"USB0::0x0CE9::0x100A::SN1::INSTR"});
    // 5 marks session: a failed open writes 0 to it. The old product id fails because the file was
    // read again.
    ViSession session = 5;
    EXPECT_EQ(library.viOpen(manager, "USB0::0x0CE9::0x1009::SN1::INSTR", 0, 0, &session),
              visa::VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(session, 0u);
}

TEST_F(StandIn, StatusTextsForEveryStatusItReturns)
{
    const ViStatus statuses[] = {
        visa::VI_SUCCESS,          visa::VI_SUCCESS_TERM_CHAR, visa::VI_SUCCESS_MAX_CNT,
        visa::VI_ERROR_INV_OBJECT, visa::VI_ERROR_INV_EXPR,    visa::VI_ERROR_RSRC_NFOUND,
        visa::VI_ERROR_TMO,        visa::VI_ERROR_NSUP_ATTR,   visa::VI_ERROR_NSUP_OPER,
        visa::VI_ERROR_CONN_LOST,  visa::VI_ERROR_SYSTEM_ERROR};
    for (ViStatus status : statuses) {
        char text[visa::VI_FIND_BUFLEN] = {};
        EXPECT_EQ(library.viStatusDesc(0, status, text), visa::VI_SUCCESS);
        // Each text must be longer than 10 characters, so no status maps to an empty or token
        // text.
        EXPECT_GT(std::string(text).size(), 10u) << status;
    }
    char text[visa::VI_FIND_BUFLEN] = {};
    library.viStatusDesc(0, visa::VI_ERROR_TMO, text);
    EXPECT_STREQ(text, "Timeout expired before operation completed.");
    // An unknown status gets a warning status rather than success, and a text that quotes it in
    // upper-case hex.
    EXPECT_EQ(library.viStatusDesc(0, visa::status(0xBFFF7777u), text), visa::VI_WARN_UNKNOWN_STATUS);
    EXPECT_STREQ(text, "Unknown status code 0xBFFF7777.");
}

TEST_F(StandIn, ParsesInterfaceTypeAndNumber)
{
    struct Case {
        const char* resource;
        ViUInt16 type;
        ViUInt16 number;
    } cases[] = {{"GPIB0::5::INSTR", visa::VI_INTF_GPIB, 0},
                 {"gpib2::5::INSTR", visa::VI_INTF_GPIB, 2},
                 {"ASRL3::INSTR", visa::VI_INTF_ASRL, 3},
                 {"TCPIP1::127.0.4.1::INSTR", visa::VI_INTF_TCPIP, 1},
                 {"USB0::0x0CE9::0x1009::SN::INSTR", visa::VI_INTF_USB, 0},
                 {"GPIB-VXI4::1::INSTR", visa::VI_INTF_GPIB_VXI, 4}};
    // "GPIB-VXI4" must parse as its own interface type with number 4, not as GPIB.
    for (const Case& resource : cases) {
        ViUInt16 type = 0;
        // 99 marks number so that the cases expecting 0 prove the parse wrote it.
        ViUInt16 number = 99;
        EXPECT_EQ(library.viParseRsrc(manager, resource.resource, &type, &number), visa::VI_SUCCESS);
        EXPECT_EQ(type, resource.type) << resource.resource;
        EXPECT_EQ(number, resource.number) << resource.resource;
    }
    ViUInt16 type = 0;
    ViUInt16 number = 0;
    // An unknown interface prefix is an invalid resource name.
    EXPECT_EQ(library.viParseRsrc(manager, "FOO0::INSTR", &type, &number), visa::VI_ERROR_INV_RSRC_NAME);
}

TEST_F(StandIn, ClosingTheResourceManagerClosesItsFindLists)
{
    standIn.setResources({{"GPIB0::5::INSTR", "127.0.4.200:1"}, {"GPIB0::6::INSTR", "127.0.4.200:1"}});
    ViFindList list = 0;
    ViUInt32 count = 0;
    char description[visa::VI_FIND_BUFLEN] = {};
    ASSERT_EQ(library.viFindRsrc(manager, "GPIB?*", &list, &count, description), visa::VI_SUCCESS);
    EXPECT_EQ(count, 2u);
    // Closing the manager also ends the find list it made: the list's next call and a second close
    // of the manager both answer VI_ERROR_INV_OBJECT.
    EXPECT_EQ(library.viClose(manager), visa::VI_SUCCESS);
    EXPECT_EQ(library.viFindNext(list, description), visa::VI_ERROR_INV_OBJECT);
    EXPECT_EQ(library.viClose(manager), visa::VI_ERROR_INV_OBJECT);
    // A fresh manager for TearDown to close.
    ASSERT_EQ(library.viOpenDefaultRM(&manager), visa::VI_SUCCESS);
}
