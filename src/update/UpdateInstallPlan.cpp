/*
 * Converts the update plan, the launch request and the startup signal to compact JSON and back.
 * Paths travel as fully encoded file URLs, and are read back only as absolute local paths. Numbers
 * are read back only as JSON integers that fit the field. Malformed JSON, a missing key, a wrong
 * type or an out-of-range number each raise the JSON library's exception.
 */
#include "update/UpdateInstallPlan.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <utility>

namespace vexa {
namespace {

using nlohmann::json;

std::string fileUrl(const QString& path)
{
    // Percent-encoding keeps any character of the path intact, and `pathOf` reverses it.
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
    // A URL such as "file:foo" passes the checks above but yields the relative path "foo".
    if (!path.startsWith(QLatin1Char('/'))) {
        throw json::type_error::create(302, "not an absolute file URL", &value);
    }
    return path;
}

// The records' numbers are written as JSON integers; one with a fraction or an exponent, or past the
// field's range, is refused rather than converted.
template <typename Integer> Integer integer(const json& value)
{
    // The unsigned branch must come first, because `is_number_integer` is also true for unsigned
    // values. For example, a pid of 3000000000 is stored unsigned, fails `in_range<int32_t>` and
    // falls through to error 406, while 1.0 is a float and raises error 302.
    if (value.is_number_unsigned()) {
        if (const auto number = value.get<std::uint64_t>(); std::in_range<Integer>(number)) {
            return static_cast<Integer>(number);
        }
    } else if (value.is_number_integer()) {
        if (const auto number = value.get<std::int64_t>(); std::in_range<Integer>(number)) {
            return static_cast<Integer>(number);
        }
    } else {
        throw json::type_error::create(302, "not a JSON integer", &value);
    }
    throw json::out_of_range::create(406, "integer out of range", &value);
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
    // With no indent the output is on one line, and the default object type writes keys in sorted
    // order, not the order given.
    return QByteArray::fromStdString(document.dump());
}

} // namespace

QByteArray UpdateInstallPlan::toJson() const
{
    // The parent's identity is a nested object, so `fromJson` looks its three numbers up inside
    // "parent".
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
    // Every field is required; any other key in the document is ignored.
    return UpdateInstallPlan{pathOf(document.at("target")),
                             pathOf(document.at("source")),
                             UpdateProcessIdentity{integer<std::int32_t>(parent.at("pid")),
                                                   integer<std::uint64_t>(parent.at("startedSeconds")),
                                                   integer<std::uint64_t>(parent.at("startedMicroseconds"))},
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
    // The pid must fit `int32_t`, the same range that `toJson` wrote from.
    return UpdateStartupSignal{text(document.at("nonce")), integer<std::int32_t>(document.at("pid"))};
}

} // namespace vexa
