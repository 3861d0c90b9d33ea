// The account records as the account API and the secret store deliver them: a login answer (the
// session that is kept in the secret store) and an account status. Whatever arrives is either a
// record or the JSON library's own error, and a record survives being written and read back.
#include "FuzzSupport.h"

#include "account/AccountSession.h"
#include "account/AccountStatus.h"

#include <nlohmann/json.hpp>

namespace {

using namespace vexa;

template <typename Record> void check(const QByteArray& text)
{
    std::optional<Record> record;
    try {
        record = Record::decode(text);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    const QByteArray written = QByteArray::fromStdString(record->toJson().dump());
    const Record reread = Record::decode(written);
    VEXA_FUZZ_CHECK(reread == *record);
    VEXA_FUZZ_CHECK(reread.toJson() == record->toJson());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    check<AccountSession>(text);
    check<AccountStatus>(text);
    return 0;
}
