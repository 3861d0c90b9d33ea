#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace vexa {

// The user-defaults store: a JSON file behind QSettings in which every value keeps its JSON type.
// A value that is absent or of another type reads as none; the caller picks its default.
//
// The file is read once, when the store is created; after that values are read from memory. A write
// of a value equal to the one held changes nothing. Changes are written together once no change has
// come for `settleTime` (a slider dragged across its range writes once, when it settles), on a thread
// of the store's own, so the GUI thread never waits on the disk; `flush` and the destructor write what
// is left and wait for it, so nothing set is lost at exit. The file is replaced atomically, and keys
// that others wrote to it meanwhile are kept.
class SettingsStore : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultSettleTime{300};

    // The application's own store: $XDG_CONFIG_HOME/<AppIdentifier>/settings.json.
    static QString standardPath();

    // The file's content as the store reads it (a file that is not a JSON object holds nothing), and
    // the content it writes for the values.
    static QSettings::SettingsMap parse(const QByteArray& bytes);
    static QByteArray serialize(const QSettings::SettingsMap& map);

    explicit SettingsStore(const QString& filePath, std::chrono::milliseconds settleTime = defaultSettleTime);
    ~SettingsStore() override;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    QString filePath() const { return filePath_; }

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

    // Writes the changes not written yet and waits until every write has reached the file.
    void flush();

Q_SIGNALS:
    // A batch of changes reached the file (delivered on the store's thread).
    void written();

private:
    void write(const QString& key, const QVariant& value);
    // Hands the changes held so far to the writing thread.
    void startWrite();

    QString filePath_;
    QVariantMap values_;
    QVariantMap unwritten_;
    QTimer settle_;
    // One thread: writes reach the file in the order they were made.
    QThreadPool writer_;
};

} // namespace vexa
