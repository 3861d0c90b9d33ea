#include "session/SettingsStore.h"

#include "vexa/BuildSettings.h"

#include <QDir>
#include <QStandardPaths>

#include <utility>

#include <nlohmann/json.hpp>

namespace vexa {
namespace {

using json = nlohmann::json;

// Settings are flat (a list of strings at most). Converting a value takes a stack frame per level,
// and so does destroying the converted value, so a hostile file nested a few ten thousand levels
// deep would crash every launch: below this depth a value reads as null. What it was nested in keeps
// its shape, so the setting reads as mistyped, like any other value of the wrong type.
constexpr int maximumNesting = 64;

QVariant toVariant(const json& value, int depth = 0)
{
    if (depth > maximumNesting) {
        return {};
    }
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return QVariant::fromValue<qint64>(value.get<qint64>());
    case json::value_t::number_unsigned:
        return QVariant::fromValue<quint64>(value.get<quint64>());
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case json::value_t::array: {
        QVariantList list;
        for (const json& element : value) {
            list.append(toVariant(element, depth + 1));
        }
        return list;
    }
    case json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it) {
            map.insert(QString::fromStdString(it.key()), toVariant(it.value(), depth + 1));
        }
        return map;
    }
    default:
        return {};
    }
}

json toJson(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        json array = json::array();
        for (const QVariant& element : value.toList()) {
            array.push_back(toJson(element));
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        json object = json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            object[it.key().toStdString()] = toJson(it.value());
        }
        return object;
    }
    default:
        return nullptr;
    }
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map)
{
    map = SettingsStore::parse(device.readAll());
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map)
{
    const QByteArray text = SettingsStore::serialize(map);
    return device.write(text) == text.size();
}

QSettings::Format jsonFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson, Qt::CaseSensitive);
    return format;
}

} // namespace

QSettings::SettingsMap SettingsStore::parse(const QByteArray& bytes)
{
    // A file that is not a JSON object reads as an empty store: settings never fail to load.
    QSettings::SettingsMap map;
    const json document = json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (!document.is_object()) {
        return map;
    }
    for (auto it = document.begin(); it != document.end(); ++it) {
        map.insert(QString::fromStdString(it.key()), toVariant(it.value()));
    }
    return map;
}

QByteArray SettingsStore::serialize(const QSettings::SettingsMap& map)
{
    json document = json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        document[it.key().toStdString()] = toJson(it.value());
    }
    return QByteArray::fromStdString(document.dump(2) + "\n");
}

QString SettingsStore::standardPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           QLatin1String(build::appIdentifier) + QStringLiteral("/settings.json");
}

SettingsStore::SettingsStore(const QString& filePath, std::chrono::milliseconds settleTime) : filePath_(filePath)
{
    QSettings file(filePath_, jsonFormat());
    file.setFallbacksEnabled(false);
    for (const QString& key : file.allKeys()) {
        values_.insert(key, file.value(key));
    }
    settle_.setSingleShot(true);
    settle_.setInterval(settleTime);
    connect(&settle_, &QTimer::timeout, this, &SettingsStore::startWrite);
    writer_.setMaxThreadCount(1);
}

SettingsStore::~SettingsStore()
{
    flush();
}

std::optional<QString> SettingsStore::string(const QString& key) const
{
    const QVariant value = values_.value(key);
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<bool> SettingsStore::boolean(const QString& key) const
{
    const QVariant value = values_.value(key);
    if (value.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return value.toBool();
}

std::optional<double> SettingsStore::number(const QString& key) const
{
    const QVariant value = values_.value(key);
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

std::optional<QStringList> SettingsStore::stringArray(const QString& key) const
{
    const QVariant value = values_.value(key);
    if (value.typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    QStringList strings;
    for (const QVariant& element : value.toList()) {
        if (element.typeId() != QMetaType::QString) {
            return std::nullopt;
        }
        strings.append(element.toString());
    }
    return strings;
}

void SettingsStore::setString(const QString& key, const QString& value) { write(key, value); }

void SettingsStore::setBoolean(const QString& key, bool value) { write(key, value); }

void SettingsStore::setNumber(const QString& key, double value) { write(key, value); }

void SettingsStore::setStringArray(const QString& key, const QStringList& value)
{
    // A list, not a QStringList, so that a value read back has the same shape as one written.
    QVariantList list;
    for (const QString& element : value) {
        list.append(element);
    }
    write(key, list);
}

void SettingsStore::write(const QString& key, const QVariant& value)
{
    // Equal only in the same JSON type: 30 stored as an integer is rewritten when 30.0 is assigned.
    const auto held = values_.constFind(key);
    if (held != values_.cend() && held->typeId() == value.typeId() && *held == value) {
        return;
    }
    values_.insert(key, value);
    unwritten_.insert(key, value);
    settle_.start();
}

void SettingsStore::startWrite()
{
    settle_.stop();
    if (unwritten_.isEmpty()) {
        return;
    }
    // QSettings merges the changes into what the file holds now under its lock, and replaces the file
    // atomically; a QSettings of the writing thread's own, since one object is not for two threads.
    writer_.start([this, path = filePath_, changes = std::exchange(unwritten_, {})] {
        {
            QSettings file(path, jsonFormat());
            file.setFallbacksEnabled(false);
            for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
                file.setValue(it.key(), it.value());
            }
            file.sync();
        }
        // The store outlives its writes: the destructor waits for them.
        QMetaObject::invokeMethod(this, &SettingsStore::written, Qt::QueuedConnection);
    });
}

void SettingsStore::flush()
{
    startWrite();
    writer_.waitForDone();
}

} // namespace vexa
