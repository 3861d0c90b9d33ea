/*
 * Checks how the account records are read from and written to JSON: AccountStatus with its nested
 * AccountUser, AccountQuota and AccountMembership, and AccountSession with its text form. Most
 * tests start from the shared fixtures through statusWith, change or remove one member, and then
 * compare what fromJson yields, what toJson or encode writes back, or that decoding throws
 * json::exception. The fixtures are shared, so a test copies them before changing anything.
 */
#include "account/AccountSession.h"
#include "account/AccountStatus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace vexa {
namespace {

using json = nlohmann::json;

// Fixtures for the nested records, copied before any change so every case starts from the same
// valid values.
const json user = {{"id", "u-1"}, {"username", "ada"}, {"nickname", "Ada"}};
// usedSeconds carries a fraction while both minute counts are whole, matching the integer and
// fraction rules tested below.
const json quota = {{"usedSeconds", 90.5}, {"limitMinutes", 600}, {"remainingMinutes", 598}};
const json membership = {{"plan", "pro"}, {"expiresAt", 1800000000}, {"status", "active"}};

// Builds a full status document and then replaces one member. A discarded json value means the key
// is removed; any other value, nullptr included, is stored under the key. So statusWith("quota",
// nullptr) keeps the key with a null value, while a discarded value drops it.
json statusWith(const char* key, const json& value)
{
    json status = {{"user", user},
                   {"expiresAt", 1700000000},
                   {"serverTime", 1690000000},
                   {"quota", quota},
                   {"membership", membership}};
    if (value.is_discarded()) {
        status.erase(key);
    } else {
        status[key] = value;
    }
    return status;
}

TEST(AccountRecords, StatusDecodesEveryFieldExactly)
{
    // An unknown member is added to show that decoding ignores it instead of failing.
    json body = statusWith("extra", json::object({{"ignored", true}}));
    const AccountStatus status = AccountStatus::fromJson(body);
    EXPECT_EQ(status.user, (AccountUser{"u-1", "ada", QString("Ada")}));
    EXPECT_EQ(status.expiresAt, 1700000000);
    EXPECT_EQ(status.serverTime, 1690000000);
    EXPECT_EQ(status.quota, (AccountQuota{90.5, 600, 598}));
    ASSERT_TRUE(status.membership);
    EXPECT_EQ(*status.membership, (AccountMembership{"pro", 1800000000, "active"}));
    // Encoding gives back the same document minus the unknown member.
    body.erase("extra");
    // Comparing against the whole body also shows that the encoder writes no extra or renamed
    // members.
    EXPECT_EQ(status.toJson(), body);
}

TEST(AccountRecords, AbsentAndNullOptionalsDecodeAsNoneAndAreNotWritten)
{
    // Both forms of "no value" are tried: discarded stands for an absent key and null for a key
    // that is present with null.
    for (const json& value : {json(json::value_t::discarded), json(nullptr)}) {
        SCOPED_TRACE(value.dump());
        const AccountStatus status = AccountStatus::fromJson(statusWith("membership", value));
        EXPECT_FALSE(status.membership);
        EXPECT_FALSE(status.toJson().contains("membership"));

        // Assigning a discarded value would store it, so in the absent case the key is erased
        // afterwards.
        json bareUser = user;
        bareUser["nickname"] = value;
        if (value.is_discarded()) {
            bareUser.erase("nickname");
        }
        const AccountUser decoded = AccountUser::fromJson(bareUser);
        EXPECT_FALSE(decoded.nickname);
        EXPECT_EQ(decoded.toJson(), (json{{"id", "u-1"}, {"username", "ada"}}));

        json plan = membership;
        plan["expiresAt"] = value;
        if (value.is_discarded()) {
            plan.erase("expiresAt");
        }
        const AccountMembership decodedPlan = AccountMembership::fromJson(plan);
        EXPECT_FALSE(decodedPlan.expiresAt);
        EXPECT_FALSE(decodedPlan.toJson().contains("expiresAt"));
    }
}

TEST(AccountRecords, UsedSecondsTakesIntegersAndFractions)
{
    // json(1e3) is a float with no fraction, so usedSeconds takes floats with whole values as well
    // as integers and fractions.
    for (const json& used : {json(90), json(90.5), json(0), json(1e3)}) {
        json body = quota;
        body["usedSeconds"] = used;
        EXPECT_DOUBLE_EQ(AccountQuota::fromJson(body).usedSeconds, used.get<double>()) << used.dump();
    }
}

TEST(AccountRecords, WholeNumbersWrittenAsFloatsAreIntegers)
{
    // Some encoders write every number with a fraction; a whole value is still the integer.
    const json body = json::parse(R"({"token":"t","expiresAt":1700000000.0,"user":{"id":"1","username":"a"}})");
    // The float 1700000000.0 must decode to the integer 1700000000.
    EXPECT_EQ(AccountSession::fromJson(body).expiresAt, 1700000000);
}

// Every required member that is missing, null or of the wrong JSON type makes decoding fail.
TEST(AccountRecords, MissingOrMistypedRequiredMembersFail)
{
    struct Case {
        const char* what;
        json document;
    };
    // Handed to statusWith to delete a key instead of setting one.
    const json discarded(json::value_t::discarded);
    json userIdNumber = user;
    userIdNumber["id"] = 42;
    json quotaFraction = quota;
    // Unlike usedSeconds, limitMinutes takes only whole numbers, so 600.5 must be rejected.
    quotaFraction["limitMinutes"] = 600.5;
    json quotaBoolean = quota;
    quotaBoolean["usedSeconds"] = true;
    json quotaString = quota;
    quotaString["remainingMinutes"] = "598";
    json planMissingStatus = membership;
    planMissingStatus.erase("status");
    json tooLarge = quota;
    // 2^63, one above the largest signed 64-bit value, stored as an unsigned number.
    tooLarge["limitMinutes"] = 9223372036854775808ULL;
    const std::vector<Case> cases{
        {"no quota", statusWith("quota", discarded)},
        {"null quota", statusWith("quota", nullptr)},
        {"quota is an array", statusWith("quota", json::array())},
        {"no user", statusWith("user", discarded)},
        {"id as a number", statusWith("user", userIdNumber)},
        {"expiresAt as a string", statusWith("expiresAt", "1700000000")},
        {"serverTime missing", statusWith("serverTime", discarded)},
        {"limitMinutes with a fraction", statusWith("quota", quotaFraction)},
        {"usedSeconds as a boolean", statusWith("quota", quotaBoolean)},
        {"remainingMinutes as a string", statusWith("quota", quotaString)},
        {"limitMinutes beyond 64 bits", statusWith("quota", tooLarge)},
        {"membership without status", statusWith("membership", planMissingStatus)},
        {"membership is a string", statusWith("membership", "pro")},
        {"not an object", json::array({1, 2})},
    };
    // Each case names itself in the failure message, so a document that decodes without throwing
    // shows which rule let it through.
    for (const Case& c : cases) {
        EXPECT_THROW(AccountStatus::fromJson(c.document), json::exception) << c.what;
    }
}

TEST(AccountRecords, SessionTextRoundTripsAndRejectsWhatIsNotASession)
{
    // A token containing a space, a negative expiry and no nickname: the text must omit nickname
    // and keep -5 unchanged.
    const AccountSession session{"tok en", -5, AccountUser{"7", "grace", std::nullopt}};
    const QByteArray text = session.encode();
    // Compared as parsed JSON, so key order and whitespace in the text do not matter.
    EXPECT_EQ(json::parse(text.toStdString()),
              json::parse(R"({"token":"tok en","expiresAt":-5,"user":{"id":"7","username":"grace"}})"));
    EXPECT_EQ(AccountSession::decode(text), session);

    // Rejected inputs: empty and non-JSON text, JSON that is not an object, an object without
    // user, a token of the wrong type, and a valid session followed by trailing text.
    for (const char* bad : {"", "not json", "[]", "null", R"({"token":"t","expiresAt":1})",
                            R"({"token":1,"expiresAt":1,"user":{"id":"1","username":"a"}})",
                            R"({"token":"t","expiresAt":1,"user":{"id":"1","username":"a"}} trailing)"}) {
        EXPECT_THROW(AccountSession::decode(bad), json::exception) << bad;
    }
}

} // namespace
} // namespace vexa
