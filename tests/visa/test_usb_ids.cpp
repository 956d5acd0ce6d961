// The USB link's identifiers: model table, device-id parsing and the hexadecimal helpers.
#include "exceptions.h"
#include "usb.h"

#include <gtest/gtest.h>

using namespace ovelto;

// The table maps each model name to a (vendor, product) pair, and the size check pins it to
// exactly two models, so adding a model means updating this count.
TEST(UsbIds, ModelTable)
{
    Usb usb;
    const auto& models = usb.getModels();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models.at("PicoScope4262"), std::make_pair(std::uint16_t(0x0CE9), std::uint16_t(0x1009)));
    EXPECT_EQ(models.at("Keithley2100"), std::make_pair(std::uint16_t(0x05E6), std::uint16_t(0x2100)));
}

// The cases cover plain decimal, prefixed hexadecimal, bare hexadecimal and both letter cases, and
// expect the same pair from the decimal and hexadecimal spellings.
TEST(UsbIds, ParseDeviceIdReadsDecimalThenHexadecimal)
{
    struct Case {
        const char* text;
        std::uint16_t vendor;
        std::uint16_t product;
    } cases[] = {
        {"3305,4105", 0x0CE9, 0x1009},
        {"0x0CE9,0x1009", 0x0CE9, 0x1009},
        {"CE9,1009", 0x0CE9, 0x1009},
        // The decimal reading of one half is not enough: both halves are read again in hexadecimal.
        {"1009,CE9", 0x1009, 0x0CE9},
        {"0x05e6,0x2100", 0x05E6, 0x2100},
        {"1510,8448", 0x05E6, 0x2100},
    };
    // The result packs the vendor id into the low 16 bits and the product id into the high 16
    // bits. For example, "3305,4105" is read as decimal 3305 = 0x0CE9 and 4105 = 0x1009.
    for (const Case& id : cases) {
        const std::uint32_t value = Usb::parseDeviceId(id.text);
        EXPECT_EQ(value & 0xFFFFu, id.vendor) << id.text;
        EXPECT_EQ(value >> 16, id.product) << id.text;
    }
}

// Because ovConnectExcept is caught first, a text with no comma has to throw something other than
// an ovConnectExcept, while each malformed pair below has to throw one.
TEST(UsbIds, InvalidDeviceIdsFailWithTwoExceptionKinds)
{
    try {
        Usb::parseDeviceId("3305");
        ADD_FAILURE() << "no exception";
    } catch (const ovConnectExcept&) {
        ADD_FAILURE() << "no comma is not a connect failure";
    } catch (const ovCommExcept& failure) {
        EXPECT_EQ(failure.code, -1);
        EXPECT_STREQ(failure.what(), "Invalid device Id");
    }
    // Empty halves, an all-zero pair and a non-hexadecimal half are each rejected with code -1 and
    // the same message.
    for (const char* text : {",5", "0,0", "xyz,5", "5,"}) {
        try {
            Usb::parseDeviceId(text);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const ovConnectExcept& failure) {
            EXPECT_EQ(failure.code, -1) << text;
            EXPECT_STREQ(failure.what(), "Invalid device Id") << text;
        }
    }
}

// hexStringToUInt takes an optional 0x and either letter case, stops at the first non-hexadecimal
// character and gives 0 when nothing is read; toHexString writes lower case with 0x and at least
// four digits.
TEST(UsbIds, HexadecimalHelpers)
{
    EXPECT_EQ(hexStringToUInt("0x0CE9"), 0x0CE9u);
    EXPECT_EQ(hexStringToUInt("ce9"), 0x0CE9u);
    EXPECT_EQ(hexStringToUInt("1009zz"), 0x1009u);
    EXPECT_EQ(hexStringToUInt("zz"), 0u);
    EXPECT_EQ(hexStringToUInt(""), 0u);
    EXPECT_EQ(toHexString(0x0CE9), "0x0ce9");
    EXPECT_EQ(toHexString(0), "0x0000");
    EXPECT_EQ(toHexString(0xFFFF), "0xffff");
}
