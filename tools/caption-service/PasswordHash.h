#pragma once

#include <QByteArray>
#include <QString>

namespace vexa::service {

// Salted, slow password hashes in one self-describing text form:
//   "pbkdf2-sha256$<iterations>$<salt, base64>$<derived key, base64>"
// so that a users file never holds a password, only what can check one.
class PasswordHash {
public:
    // Iterations of new hashes; old hashes keep the count written in them.
    static constexpr int defaultIterations = 210'000;
    // A users file may not ask for less work than this, nor stall the service with more.
    static constexpr int minimumIterations = 10'000;
    static constexpr int maximumIterations = 10'000'000;

    // A new hash of `password` with a fresh random salt.
    static QString create(const QString& password, int iterations = defaultIterations);
    // Whether `encoded` is a hash in the form above (with an acceptable iteration count).
    static bool isWellFormed(const QString& encoded);
    // Whether `password` matches `encoded`; false for a malformed hash. Compares in constant time.
    static bool verify(const QString& password, const QString& encoded);
    // Frees what the hashing keeps for the calling thread (OpenSSL's error queue and random generator
    // of that thread). OpenSSL frees it on its own only once the thread has ended, and a Qt pool thread
    // ends after waitForDone() has returned, so an exit right after can come first and strand it. A
    // worker thread calls this when it is done hashing; hashing on that thread again is fine.
    static void releaseThreadState();
};

} // namespace vexa::service
