/*
 * Checks what the process reports about itself, along with UUID text, the current locale and how a
 * locale sorts text and names its currency. Process values are first compared with what the system
 * says and then replaced by ScopedOverride objects, which ProcessInfo::resetForTesting can clear
 * early. The locale cases mostly go through environment variables, set afresh in each round by a
 * ScopedEnvironment, so rounds do not affect each other.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "platform/foundation/Locale.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UUID.h"
#include "testing/AppFixture.h"
#include "testing/ScopedEnvironment.h"

using namespace foundation;

namespace {

class ProcessInfoTest : public vedtest::AppFixture {};

TEST_F(ProcessInfoTest, DescribesThisProcess) {
    auto info = ProcessInfo::processInfo();
    auto arguments = info->arguments();
    ASSERT_FALSE(arguments.empty());
    // The first argument can hold a path in front of the program name, so only its end is
    // compared.
    EXPECT_TRUE(arguments[0].ends_with(info->processNameForTesting())) << arguments[0];
    // Tied to the name of the test executable; renaming that target makes this fail.
    EXPECT_EQ(info->processNameForTesting(), "platform_foundation_tests");
    EXPECT_EQ(info->processIdentifier(), getpid());

    vedtest::ScopedEnvironment environment;
    environment.set("VED_PROBE", "value");
    // `info` was obtained before the variable was set, so the environment is not a copy taken at
    // that moment.
    EXPECT_EQ(info->environment().at("VED_PROBE"), "value");

    const ScopedOverride installedArguments(ProcessInfo::argumentsForTesting(), {"app", "-VEDDebugEnabled"});
    EXPECT_EQ(info->arguments(), (std::vector<std::string>{"app", "-VEDDebugEnabled"}));
    const ScopedOverride version(ProcessInfo::operatingSystemVersionForTesting(), {12, 1, 0});
    // Parts are compared from the left: 12.1.0 passes for 12.0.5 because the minor number decides
    // before the patch number counts, and fails for 12.2.0 for the same reason.
    EXPECT_TRUE(info->isOperatingSystemAtLeastVersion({12, 0, 5}));
    EXPECT_FALSE(info->isOperatingSystemAtLeastVersion({12, 2, 0}));
    // The overrides are still in scope here, so this shows that a reset clears them early and
    // brings the real arguments back.
    ProcessInfo::resetForTesting();
    EXPECT_EQ(info->arguments(), arguments);
}

TEST_F(ProcessInfoTest, MachineNameAndEncryptionAreTheSystemsUnlessATestSetsThem) {
    auto info = ProcessInfo::processInfo();
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(info->machineHardwareName(), std::string(name.machine));
    EXPECT_FALSE(info->isMainExecutableEncrypted());

    // Not const, unlike its neighbour, because its value is changed below.
    ScopedOverride machine(ProcessInfo::machineHardwareNameForTesting(), "iPhone10,3");
    const ScopedOverride encrypted(ProcessInfo::mainExecutableEncryptedForTesting(), true);
    EXPECT_EQ(info->machineHardwareName(), "iPhone10,3");
    EXPECT_TRUE(info->isMainExecutableEncrypted());
    // An override that holds no value differs from no override at all: the name is reported as
    // unknown instead of being asked from the system.
    machine.set(std::nullopt);  // uname fails
    EXPECT_EQ(info->machineHardwareName(), std::nullopt);

    ProcessInfo::resetForTesting();
    EXPECT_EQ(info->machineHardwareName(), std::string(name.machine));
    EXPECT_FALSE(info->isMainExecutableEncrypted());
}

TEST_F(ProcessInfoTest, GloballyUniqueStringsDiffer) {
    auto info = ProcessInfo::processInfo();
    // A UUID, the process id and 16 more hexadecimal digits. In the UUID, the 4 is the version for
    // random ones, and the digit 8, 9, A or B carries the variant bits.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}-" +
                          std::to_string(getpid()) + "-[0-9A-F]{16}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string text = info->globallyUniqueStringForTesting();
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    // A set drops duplicates, so the full count shows that no two strings were equal.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUIDTest, RandomVersionFourInThePlatformsTextForm) {
    std::set<std::string> seen;
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (int i = 0; i < 200; ++i) {
        UUID uuid;
        std::string text = uuid.UUIDString();
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        EXPECT_EQ(UUID::fromString(text), uuid);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(UUIDTest, ParsesEitherCaseAndRefusesOtherText) {
    auto parsed = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->UUIDString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Refused in turn for being empty, having no hyphens, being one digit short, holding a G, and
    // having a plus sign where the last hyphen belongs.
    for (const char* text : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                             "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC+0C247A3E6E5F"}) {
        EXPECT_EQ(UUID::fromString(text), std::nullopt) << text;
    }
}

TEST_F(ProcessInfoTest, LocaleComesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> all, lang, language;
        std::string identifier, languageCode;
        std::optional<std::string> country;
        std::vector<std::string> preferred;
    };
    // LC_ALL wins over LANG, and the encoding and modifier are cut off, so "de_CH.UTF-8@euro"
    // gives de_CH. The C locale and unset variables both fall back to en_US. LANGUAGE shapes only
    // the preferred list: with LANG=fr, "fr_CA:en_GB:de" gives three entries while the identifier
    // stays fr. In zh_Hans_CN the country is CN, not the script in the middle.
    const Case cases[] = {
        {std::nullopt, "en_US.UTF-8", std::nullopt, "en_US", "en", "US", {"en-US"}},
        {"de_CH.UTF-8@euro", "en_US.UTF-8", std::nullopt, "de_CH", "de", "CH", {"de-CH"}},
        {std::nullopt, "C.UTF-8", std::nullopt, "en_US", "en", "US", {"en-US"}},
        {std::nullopt, std::nullopt, std::nullopt, "en_US", "en", "US", {"en-US"}},
        {std::nullopt, "fr", "fr_CA:en_GB:de", "fr", "fr", std::nullopt, {"fr-CA", "en-GB", "de"}},
        {std::nullopt, "zh_Hans_CN", std::nullopt, "zh_Hans_CN", "zh", "CN", {"zh-Hans-CN"}},
    };
    for (const auto& c : cases) {
        vedtest::ScopedEnvironment environment;
        environment.set("LC_ALL", c.all);
        // Cleared because it ranks between LC_ALL and LANG, so a value set on the machine running
        // the tests could replace the one under test.
        environment.set("LC_MESSAGES", std::nullopt);
        environment.set("LANG", c.lang);
        environment.set("LANGUAGE", c.language);
        Locale current = Locale::current();
        EXPECT_EQ(current.localeIdentifier(), c.identifier);
        EXPECT_EQ(current.languageCode(), c.languageCode) << c.identifier;
        EXPECT_EQ(current.countryCodeForTesting(), c.country) << c.identifier;
        EXPECT_EQ(Locale::preferredLanguages(), c.preferred) << c.identifier;
    }
    // Overrides win over the environment, and the current locale and the preferred list are
    // replaced separately.
    const ScopedOverride current(Locale::currentForTesting(), "pt_BR");
    const ScopedOverride preferred(Locale::preferredLanguagesForTesting(), {"pt-BR", "en"});
    EXPECT_EQ(Locale::current().localeIdentifier(), "pt_BR");
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"pt-BR", "en"}));
}

}  // namespace

namespace {

TEST(LocaleTest, ComparesTextsAsTheLocaleOrdersThem) {
    Locale english("en_US");
    // Only the sign of the result is checked; a negative number means that the first text sorts
    // earlier.
    EXPECT_LT(english.compare("a_list", "B_list"), 0);  // bytes put "B" first
    EXPECT_GT(english.compare("b", "A"), 0);
    EXPECT_LT(english.compare("item", "item_list"), 0);
    EXPECT_LT(english.compare("\xC3\xA9t\xC3\xA9", "f"), 0);  // été before f
    EXPECT_EQ(english.compare("same", "same"), 0);
    EXPECT_GT(Locale("sv_SE").compare("\xC3\xA4", "z"), 0);  // ä after z in Swedish
}

TEST(LocaleTest, CurrencyComesFromTheKeywordElseTheCountry) {
    struct Case {
        const char* identifier;
        std::optional<std::string> currency;
        std::optional<std::string> country;
    };
    // A currency keyword beats the country: de_DE@currency=USD gives USD while the country stays
    // DE, and en@currency=JPY has a currency with no country at all. With neither of them there is
    // no currency, not a default one.
    const Case cases[] = {
        {"de_DE", "EUR", "DE"},
        {"en_US", "USD", "US"},
        {"de_DE@currency=USD", "USD", "DE"},
        {"en@currency=JPY", "JPY", std::nullopt},
        {"zh_Hans_CN", "CNY", "CN"},
        {"en", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Locale(c.identifier).currencyCode(), c.currency) << c.identifier;
        EXPECT_EQ(Locale(c.identifier).countryCodeForTesting(), c.country) << c.identifier;
    }
}

}  // namespace
