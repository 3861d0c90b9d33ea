// The hand-off files between the application, the helper and the new application: the installation
// plan, the launch request and the start-up signal. Whatever a file holds, reading gives a complete
// record or the JSON library's error, and a record survives being written and read back.
#include "FuzzSupport.h"

#include "update/UpdateInstallPlan.h"

#include <nlohmann/json.hpp>

namespace {

template <typename Record> void check(const QByteArray& bytes)
{
    std::optional<Record> record;
    try {
        record = Record::fromJson(bytes);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    const QByteArray written = record->toJson();
    VEXA_FUZZ_CHECK(Record::fromJson(written).toJson() == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check<vexa::UpdateInstallPlan>(bytes);
    check<vexa::UpdateLaunchRequest>(bytes);
    check<vexa::UpdateStartupSignal>(bytes);
    return 0;
}
