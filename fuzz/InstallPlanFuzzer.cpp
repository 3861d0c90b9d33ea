// The hand-off files between the application, the helper and the new application: the installation
// plan, the launch request and the start-up signal. Whatever a file holds, reading gives a complete
// record or the JSON library's error, and a record whose paths the installer would use survives being
// written and read back.
#include "FuzzSupport.h"

#include "update/UpdateInstallPlan.h"

#include <QDir>

#include <nlohmann/json.hpp>

namespace {

// Absolute and spelled the one way, as the installer demands of every path before it uses one: a path
// such as "///x" reads from "file://///x" but is written as a URL with the host "x".
bool canonical(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) && QDir::cleanPath(path) == path;
}

bool canonical(const vexa::UpdateInstallPlan& plan)
{
    return canonical(plan.target) && canonical(plan.source);
}

bool canonical(const vexa::UpdateLaunchRequest& request)
{
    return canonical(request.plan);
}

bool canonical(const vexa::UpdateStartupSignal&)
{
    return true;
}

template <typename Record> void check(const QByteArray& bytes)
{
    std::optional<Record> record;
    try {
        record = Record::fromJson(bytes);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    if (!canonical(*record)) {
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
