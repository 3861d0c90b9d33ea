// The reference service's own input files: the users file with its password hashes, and the caption
// script. Input: the first byte chooses the file, the rest is its content. Either file is read
// whole or refused with a ServiceError, and what is read keeps the rules of its format.
#include "FuzzSupport.h"

#include "CaptionScript.h"
#include "PasswordHash.h"
#include "ServiceError.h"
#include "ServiceUser.h"
#include "UserDirectory.h"

namespace {

using namespace vexa::service;

void users(const QByteArray& json)
{
    std::optional<UserDirectory> directory;
    try {
        directory = UserDirectory::fromJson(json, QStringLiteral("users.json"));
    } catch (const ServiceError&) {
        return;
    }
    for (const ServiceUser& user : directory->users()) {
        VEXA_FUZZ_CHECK(PasswordHash::isWellFormed(user.passwordHash));
        VEXA_FUZZ_CHECK(directory->findByName(user.username) != nullptr);
        VEXA_FUZZ_CHECK(directory->find(user.id) != nullptr);
        VEXA_FUZZ_CHECK(directory->passwordHashOf(user.username).has_value());
        directory->addUsage(user.id, 1.5);
    }
    VEXA_FUZZ_CHECK(directory->changedUsage().size() <= directory->users().size());
    directory->usageSaved();
    VEXA_FUZZ_CHECK(directory->changedUsage().empty());
}

void script(const QByteArray& json)
{
    std::optional<CaptionScript> script;
    try {
        script = CaptionScript::fromJson(json, QStringLiteral("script.json"));
    } catch (const ServiceError&) {
        return;
    }
    std::int64_t previousEnd = 0;
    for (const CaptionScript::Line& line : script->lines) {
        VEXA_FUZZ_CHECK(line.startMs >= previousEnd && line.endMs >= line.startMs);
        VEXA_FUZZ_CHECK(line.endMs <= CaptionScript::maximumMs);
        if (line.correction) {
            VEXA_FUZZ_CHECK(line.correction->atMs >= line.endMs && line.correction->atMs <= CaptionScript::maximumMs);
        }
        previousEnd = line.endMs;
    }
    VEXA_FUZZ_CHECK(script->durationMs() >= previousEnd && script->durationMs() <= CaptionScript::maximumMs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const QByteArray content(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0:
        users(content);
        break;
    case 1:
        script(content);
        break;
    default:
        // A hash on its own, as a users file would hold it; checked only when it is cheap to check.
        if (PasswordHash::isWellFormed(QString::fromUtf8(content))) {
            VEXA_FUZZ_CHECK(content.startsWith("pbkdf2-sha256$"));
        }
        break;
    }
    return 0;
}
