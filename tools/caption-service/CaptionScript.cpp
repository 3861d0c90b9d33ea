/*
 * Reads caption scripts from JSON bytes, from a file, or from the copy built into the library, and
 * checks every field on the way; any fault becomes a ServiceError that names the source and,
 * inside "lines", the entry's index. fromFile caps the size, reads the whole file and passes it to
 * fromJson. builtIn registers the library's resources first, so that the ":/" path resolves, then
 * goes through fromFile. fromJson relies on the two helpers milliseconds() and text() for each
 * field, then checks the order of lines and corrections. durationMs gives the last moment that one
 * pass needs.
 */
#include "CaptionScript.h"

#include "ServiceError.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>

// The built-in script is a resource of this static library; its registration has to be pulled in
// explicitly, outside any namespace.
static void registerScriptResources()
{
    Q_INIT_RESOURCE(caption_service);
}

namespace vexa::service {

namespace {

using nlohmann::json;

// Checked against the file's size before anything is read, so a larger file is refused without
// loading it.
constexpr qint64 maximumFileBytes = 4 * 1024 * 1024;

[[noreturn]] void fail(const QString& where, const QString& message)
{
    throw ServiceError(QStringLiteral("%1: %2").arg(where, message).toStdString());
}

// Reads a required integer field. A missing field, a fraction such as 1.5, a string, a negative
// number or anything above maximumMs all fail; 1500 passes.
std::int64_t milliseconds(const json& object, const char* name, const QString& where)
{
    const auto it = object.find(name);
    // An unsigned value is compared as unsigned: read as signed, 2^63 and beyond would turn negative.
    const bool inRange = it != object.end() && it->is_number_integer() &&
                         (it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::uint64_t(CaptionScript::maximumMs)
                                                   : it->get<std::int64_t>() >= 0 &&
                                                         it->get<std::int64_t>() <= CaptionScript::maximumMs);
    if (!inRange) {
        fail(where, QStringLiteral("\"%1\" must be a whole number of milliseconds from 0 to %2")
                        .arg(name)
                        .arg(CaptionScript::maximumMs));
    }
    // The range check has already passed, so the value fits in a signed 64-bit integer even when
    // JSON stored it as unsigned.
    return it->get<std::int64_t>();
}

// Only whitespace counts as empty because of the trim. The returned text is simplified, so "
// Hello \n  world " becomes "Hello world".
QString text(const json& object, const QString& where)
{
    const auto it = object.find("text");
    if (it == object.end() || !it->is_string() || QString::fromStdString(it->get<std::string>()).trimmed().isEmpty()) {
        fail(where, QStringLiteral("\"text\" must be a non-empty string"));
    }
    return QString::fromStdString(it->get<std::string>()).simplified();
}

} // namespace

CaptionScript CaptionScript::fromJson(const QByteArray& bytes, const QString& origin)
{
    // With exceptions switched off, malformed JSON yields a discarded value instead of throwing,
    // so it can be reported through fail() like every other fault.
    const json document = json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (document.is_discarded()) {
        fail(origin, QStringLiteral("not valid JSON"));
    }
    if (!document.is_object() || !document.contains("lines") || !document["lines"].is_array()) {
        fail(origin, QStringLiteral("expected an object with a \"lines\" array"));
    }
    CaptionScript script;
    // If "loop" is absent it stays false. If present it must be a real boolean; 1 or "true" are
    // refused.
    if (const auto loop = document.find("loop"); loop != document.end()) {
        if (!loop->is_boolean()) {
            fail(origin, QStringLiteral("\"loop\" must be true or false"));
        }
        script.loop = loop->get<bool>();
    }
    // Starting from 0 lets the first line begin at 0. A later line may begin exactly where the
    // previous one ended.
    std::int64_t previousEnd = 0;
    int index = 0;
    for (const json& entry : document["lines"]) {
        const QString where = QStringLiteral("%1: line %2").arg(origin).arg(index++);
        if (!entry.is_object()) {
            fail(where, QStringLiteral("a line must be an object"));
        }
        // A braced initializer is evaluated left to right, so a bad "text" is reported before bad
        // times.
        Line line{text(entry, where), milliseconds(entry, "start", where), milliseconds(entry, "end", where),
                  std::nullopt};
        // After a line ending at 2000: start 1999 fails, start 2000 with end 2000 fails, and start
        // 2000 with end 2001 passes.
        if (line.startMs < previousEnd || line.endMs <= line.startMs) {
            fail(where, QStringLiteral("lines must follow one another, each with \"end\" after \"start\""));
        }
        if (const auto correction = entry.find("correction"); correction != entry.end()) {
            if (!correction->is_object()) {
                fail(where, QStringLiteral("\"correction\" must be an object"));
            }
            line.correction = Correction{milliseconds(*correction, "at", where), text(*correction, where)};
            // A correction exactly at "end" is refused; it has to come strictly later.
            if (line.correction->atMs <= line.endMs) {
                fail(where, QStringLiteral("a correction comes after the line's \"end\""));
            }
        }
        // Only "end" sets the next line's lower bound. A correction's "at" is not counted here, so
        // it may fall after later lines have started.
        previousEnd = line.endMs;
        script.lines.push_back(std::move(line));
    }
    // An empty "lines" array passes the structure check above but is refused here.
    if (script.lines.empty()) {
        fail(origin, QStringLiteral("no lines"));
    }
    return script;
}

CaptionScript CaptionScript::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(path, QStringLiteral("cannot read the caption script: %1").arg(file.errorString()));
    }
    if (file.size() > maximumFileBytes) {
        fail(path, QStringLiteral("the caption script is larger than %1 bytes").arg(maximumFileBytes));
    }
    return fromJson(file.readAll(), path);
}

CaptionScript CaptionScript::builtIn()
{
    // Registered before the resource path is opened, since nothing else here registers it.
    registerScriptResources();
    return fromFile(QStringLiteral(":/vexa-caption-service/demo-script.json"));
}

// Takes the largest of each line's correction time, or its end when it has no correction. Example:
// lines ending at 1000 and 3000, the first corrected at 5000, give 5000. A script with no lines
// gives 0.
std::int64_t CaptionScript::durationMs() const
{
    std::int64_t last = 0;
    for (const Line& line : lines) {
        last = std::max(last, line.correction ? line.correction->atMs : line.endMs);
    }
    return last;
}

} // namespace vexa::service
