#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vexa {

// One secret in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC…), found by the
// attributes `service` and `account`. The only code that talks to libsecret. Calls block until the
// service answers; they are short D-Bus round trips.
class SecretServiceStore {
public:
    SecretServiceStore(QString service, QString account);

    // Replaces the secret of the item, or creates the item in the default collection. Raises
    // `AccountError::unavailable` when there is no Secret Service or it refuses the write.
    void store(const QByteArray& secret, const QString& label) const;
    // The secret, or none when there is no item, no service, or any other failure.
    std::optional<QByteArray> lookup() const;
    // Deletes the item if there is one; the outcome is not reported.
    void clear() const;

private:
    QByteArray service_;
    QByteArray account_;
};

} // namespace vexa
