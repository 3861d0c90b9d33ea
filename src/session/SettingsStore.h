#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexa {

// The user-defaults store: a JSON file behind QSettings in which every value keeps its JSON type.
// A value that is absent or of another type reads as none; the caller picks its default. Every write
// reaches the file before the call returns; the file is replaced atomically.
class SettingsStore {
public:
    // The application's own store: $XDG_CONFIG_HOME/<AppIdentifier>/settings.json.
    static QString standardPath();

    // The file's content as the store reads it (a file that is not a JSON object holds nothing), and
    // the content it writes for the values.
    static QSettings::SettingsMap parse(const QByteArray& bytes);
    static QByteArray serialize(const QSettings::SettingsMap& map);

    explicit SettingsStore(const QString& filePath);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    QString filePath() const { return settings_.fileName(); }

    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    // JSON numbers, integral or not; a boolean is not a number.
    std::optional<double> number(const QString& key) const;
    // Only an array whose every element is a string.
    std::optional<QStringList> stringArray(const QString& key) const;

    void setString(const QString& key, const QString& value);
    void setBoolean(const QString& key, bool value);
    void setNumber(const QString& key, double value);
    void setStringArray(const QString& key, const QStringList& value);

private:
    void write(const QString& key, const QVariant& value);

    mutable QSettings settings_;
};

} // namespace vexa
