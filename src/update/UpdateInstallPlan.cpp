#include "update/UpdateInstallPlan.h"

#include <QUrl>

#include <nlohmann/json.hpp>

namespace vexa {
namespace {

using nlohmann::json;

std::string fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toStdString();
}

// Only an absolute file URL names a path here.
QString pathOf(const json& value)
{
    const QUrl url(QString::fromStdString(value.get<std::string>()), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || url.hasQuery() || url.hasFragment() || !url.host().isEmpty()) {
        throw json::type_error::create(302, "not an absolute file URL", &value);
    }
    const QString path = url.toLocalFile();
    if (!path.startsWith(QLatin1Char('/'))) {
        throw json::type_error::create(302, "not an absolute file URL", &value);
    }
    return path;
}

QString text(const json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

json parse(const QByteArray& bytes)
{
    return json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

QByteArray dump(const json& document)
{
    return QByteArray::fromStdString(document.dump());
}

} // namespace

QByteArray UpdateInstallPlan::toJson() const
{
    return dump(json{{"target", fileUrl(target)},
                     {"source", fileUrl(source)},
                     {"parent",
                      {{"pid", parent.pid},
                       {"startedSeconds", parent.startedSeconds},
                       {"startedMicroseconds", parent.startedMicroseconds}}},
                     {"oldHash", oldHash.toStdString()},
                     {"newHash", newHash.toStdString()},
                     {"version", version.toStdString()},
                     {"team", team.toStdString()},
                     {"nonce", nonce.toStdString()}});
}

UpdateInstallPlan UpdateInstallPlan::fromJson(const QByteArray& bytes)
{
    const json document = parse(bytes);
    const json& parent = document.at("parent");
    return UpdateInstallPlan{pathOf(document.at("target")),
                             pathOf(document.at("source")),
                             UpdateProcessIdentity{parent.at("pid").get<std::int32_t>(),
                                                   parent.at("startedSeconds").get<std::uint64_t>(),
                                                   parent.at("startedMicroseconds").get<std::uint64_t>()},
                             text(document.at("oldHash")),
                             text(document.at("newHash")),
                             text(document.at("version")),
                             text(document.at("team")),
                             text(document.at("nonce"))};
}

QByteArray UpdateLaunchRequest::toJson() const
{
    return dump(json{{"plan", fileUrl(plan)}, {"nonce", nonce.toStdString()}});
}

UpdateLaunchRequest UpdateLaunchRequest::fromJson(const QByteArray& bytes)
{
    const json document = parse(bytes);
    return UpdateLaunchRequest{pathOf(document.at("plan")), text(document.at("nonce"))};
}

QByteArray UpdateStartupSignal::toJson() const
{
    return dump(json{{"nonce", nonce.toStdString()}, {"pid", pid}});
}

UpdateStartupSignal UpdateStartupSignal::fromJson(const QByteArray& bytes)
{
    const json document = parse(bytes);
    return UpdateStartupSignal{text(document.at("nonce")), document.at("pid").get<std::int32_t>()};
}

} // namespace vexa
