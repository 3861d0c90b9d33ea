/*
 * Checks that AppVersion accepts exactly three dot-separated runs of plain ASCII digits, at most
 * eight digits each, and throws UpdateFailure of kind invalid for anything else. It also checks
 * that versions order part by part as numbers and print without leading zeros.
 */
#include "update/AppVersion.h"
#include "update/UpdateFailure.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

TEST(AppVersion, ParsesOnlyThreeShortDecimalParts)
{
    const std::vector<std::pair<const char*, std::vector<std::int64_t>>> accepted{
        {"1.4.12", {1, 4, 12}},
        {"01.2.3", {1, 2, 3}},
        {"0.0.0", {0, 0, 0}},
        {"99999999.0.1", {99999999, 0, 1}},
    };
    for (const auto& [text, parts] : accepted) {
        EXPECT_EQ(AppVersion(QString::fromUtf8(text)).parts(), parts) << text;
    }
    // "99999999" has eight digits and is accepted above, while "123456789" has nine and is
    // refused. Signs, spaces, hex, empty parts and the fullwidth digit fail as well.
    for (const char* text : {"1.2", "1.2.3.4", "1.2.3-beta", "1.2.+3", "1.2.123456789", "1..2", "", "...", "1.2.",
                             " 1.2.3", "1.2.3 ", "1.2.-3", "1.2.３", "1.2.0x3", "a.b.c"}) {
        EXPECT_THROW(AppVersion(QString::fromUtf8(text)), UpdateFailure) << text;
    }
    // EXPECT_THROW checks only the type, so the kind is checked here on its own.
    try {
        AppVersion(QStringLiteral("1.2"));
    } catch (const UpdateFailure& failure) {
        EXPECT_EQ(failure.kind(), UpdateFailure::Kind::invalid);
    }
}

TEST(AppVersion, OrdersPartByPartAndPrintsDecimal)
{
    // The parts compare as numbers: 9 < 10, although "10" sorts before "9" as text.
    EXPECT_LT(AppVersion(QStringLiteral("1.2.9")), AppVersion(QStringLiteral("1.2.10")));
    EXPECT_LT(AppVersion(QStringLiteral("1.9.99")), AppVersion(QStringLiteral("2.0.0")));
    EXPECT_EQ(AppVersion(QStringLiteral("01.02.03")), AppVersion(QStringLiteral("1.2.3")));
    EXPECT_EQ(AppVersion(QStringLiteral("01.02.03")).description(), QStringLiteral("1.2.3"));
    // A list that is a prefix of the other is the smaller one.
    EXPECT_LT(AppVersion(std::vector<std::int64_t>{1, 2}), AppVersion(std::vector<std::int64_t>{1, 2, 0}));
    EXPECT_NE(AppVersion(std::vector<std::int64_t>{1, 2}), AppVersion(std::vector<std::int64_t>{1, 2, 0}));
}

} // namespace
} // namespace vexa
