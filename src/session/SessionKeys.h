/*
 * Holds the fixed string keys the session model publishes for status, errors and
 * transcript-journal notes, each group in its own namespace. The user-facing text for each key is
 * looked up elsewhere. Each value is the text sent out as the key, so renaming a constant is
 * harmless but changing its string breaks the lookup.
 */
#pragma once

#include <QString>

// The localization keys the session model publishes: one vocabulary for every operation.
namespace vexa::statusKey {
// Status keys describe the session's current state, from ready through connecting, live and
// stopping.
inline const QString ready = QStringLiteral("ready");
inline const QString connecting = QStringLiteral("connecting");
inline const QString live = QStringLiteral("live");
inline const QString stopping = QStringLiteral("stopping");
inline const QString translationDegraded = QStringLiteral("translation_degraded");
inline const QString demo = QStringLiteral("demo_status");
} // namespace vexa::statusKey

namespace vexa::errorKey {
// Error keys name the failure the user is shown; several operations share each key.
inline const QString deviceFailed = QStringLiteral("device_failed");
inline const QString connectionFailed = QStringLiteral("connection_failed");
inline const QString quotaExceeded = QStringLiteral("quota_exceeded");
inline const QString sessionExpired = QStringLiteral("session_expired");
inline const QString accountUnavailable = QStringLiteral("account_unavailable");
inline const QString translationModeUnavailable = QStringLiteral("subtitle_translation_mode_unavailable");
inline const QString stopFailed = QStringLiteral("stop_failed");
inline const QString loginRequired = QStringLiteral("login_required");
inline const QString invalidLogin = QStringLiteral("invalid_login");
inline const QString exportFailed = QStringLiteral("export_failed");
inline const QString noHistory = QStringLiteral("no_history");
inline const QString updateFailed = QStringLiteral("update_failed");
} // namespace vexa::errorKey

namespace vexa::transcriptNoteKey {
// Notes about the transcript journal, such as a full disk or a failed write.
inline const QString diskFull = QStringLiteral("transcript_journal_disk_full");
inline const QString failed = QStringLiteral("transcript_journal_failed");
inline const QString newer = QStringLiteral("transcript_journal_newer");
inline const QString unknown = QStringLiteral("transcript_journal_unknown");
} // namespace vexa::transcriptNoteKey
