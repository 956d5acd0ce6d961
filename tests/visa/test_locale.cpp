// Visa::utf8FromLocale under a Latin-1 locale built by the test set-up (LOCPATH), and under C.
#include "visa.h"

#include <gtest/gtest.h>

#include <clocale>

using ovelto::Visa;

namespace {

class LocaleGuard {
public:
    explicit LocaleGuard(const char* name) { active = std::setlocale(LC_ALL, name) != nullptr; }
    ~LocaleGuard() { std::setlocale(LC_ALL, "C"); }
    bool active = false;
};

} // namespace

TEST(Utf8FromLocale, ConvertsLatin1ToUtf8)
{
    LocaleGuard locale("en_US.ISO-8859-1");
    ASSERT_TRUE(locale.active) << "the Latin-1 locale of the test set-up is missing (LOCPATH)";
    EXPECT_EQ(Visa::utf8FromLocale("Temp\xE9rature \xB0"
                                   "C"),
              "Temp\xC3\xA9rature \xC2\xB0"
              "C");
    // Every byte of the input widens: four times the length is room enough, with the zero.
    EXPECT_EQ(Visa::utf8FromLocale("\xFF\xFF\xFF"), "\xC3\xBF\xC3\xBF\xC3\xBF");
    EXPECT_EQ(Visa::utf8FromLocale("plain ascii"), "plain ascii");
    EXPECT_EQ(Visa::utf8FromLocale(""), "");
}

TEST(Utf8FromLocale, FailedConversionGivesTheInputBack)
{
    LocaleGuard locale("C");
    ASSERT_TRUE(locale.active);
    // The C locale's character set is ASCII: a byte above 0x7F cannot be converted.
    EXPECT_EQ(Visa::utf8FromLocale("Temp\xE9rature"), "Temp\xE9rature");
    EXPECT_EQ(Visa::utf8FromLocale("Timeout expired."), "Timeout expired.");
    EXPECT_EQ(Visa::utf8FromLocale(nullptr), "");
}
