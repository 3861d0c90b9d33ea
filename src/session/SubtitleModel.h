#pragma once

#include "session/AudioCaptureTypes.h"
#include "session/SessionKeys.h"
#include "session/AudioDeviceChoice.h"
#include "session/TranslationMode.h"

#include "account/AccountSession.h"
#include "account/AccountStatus.h"

#include <QCoroTask>

#include "captions/CaptionTimeline.h"
#include "captions/CaptionTimingRecord.h"
#include "captions/CompleteTranslationHistory.h"
#include "captions/OriginalCaptionContext.h"

#include "audio/AudioMeter.h"
#include "audio/UptimeClock.h"
#include "session/ClientFailure.h"
#include "session/ExportChoice.h"
#include "session/RecoveredTranscript.h"

#include <QPointer>
#include <QRect>
#include <QUrl>

#include <chrono>
#include <memory>

#include <QMap>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <optional>
#include <utility>
#include <vector>

namespace vexa {

class SettingsStore;
class AccountClient;
class Credentials;
class AudioCapture;
class AudioFrameQueue;
class LiveSocket;
class TranscriptJournalWriter;

// The one observable object of the application: the user's settings (persisted on every
// assignment), the visible state of the live session and, as the session subsystem grows, the
// caption data and the running connection. GUI thread only. Every published field signals on every
// assignment, equal or not, so that views can re-render on demand.
class SubtitleModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(vexa::AudioCaptureTypes::Source source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QStringList targets READ targets WRITE setTargets NOTIFY targetsChanged)
    Q_PROPERTY(bool showOriginal READ showOriginal WRITE setShowOriginal NOTIFY showOriginalChanged)
    Q_PROPERTY(bool pinned READ pinned WRITE setPinned NOTIFY pinnedChanged)
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(double translationFontSize READ translationFontSize WRITE setTranslationFontSize NOTIFY
                   translationFontSizeChanged)
    Q_PROPERTY(bool minimal READ minimal WRITE setMinimal NOTIFY minimalChanged)
    Q_PROPERTY(QString microphoneUID READ microphoneUID WRITE setMicrophoneUID NOTIFY microphoneUIDChanged)
    Q_PROPERTY(QString outputUID READ outputUID WRITE setOutputUID NOTIFY outputUIDChanged)
    Q_PROPERTY(bool captionOutline READ captionOutline WRITE setCaptionOutline NOTIFY captionOutlineChanged)
    Q_PROPERTY(bool clickThrough READ clickThrough WRITE setClickThrough NOTIFY clickThroughChanged)
    // The devices offered by the settings panel, reloaded each time it opens.
    Q_PROPERTY(QList<vexa::AudioDeviceChoice> microphones READ microphones WRITE setMicrophones NOTIFY
                   microphonesChanged)
    Q_PROPERTY(QList<vexa::AudioDeviceChoice> outputs READ outputs WRITE setOutputs NOTIFY outputsChanged)
    Q_PROPERTY(vexa::TranslationMode translationMode READ translationMode WRITE setTranslationMode NOTIFY
                   translationModeChanged)
    Q_PROPERTY(QString statusKey READ statusKey WRITE setStatusKey NOTIFY statusKeyChanged)
    Q_PROPERTY(std::optional<QString> errorKey READ errorKey WRITE setErrorKey NOTIFY errorKeyChanged)
    // Account state and the login form.
    Q_PROPERTY(std::optional<vexa::AccountSession> session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(std::optional<vexa::AccountStatus> status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    // Caption data; the timelines and the per-target maps are published through their signals.
    Q_PROPERTY(bool demo READ demo NOTIFY demoChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(QString sourceTranscript READ sourceTranscript NOTIFY sourceTranscriptChanged)
    Q_PROPERTY(QUuid captionTimelineEpoch READ captionTimelineEpoch NOTIFY captionTimelineEpochChanged)
    Q_PROPERTY(QStringList history READ history WRITE setHistory NOTIFY historyChanged)
    // The live session as the user sees it.
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(bool billingConfirmation READ billingConfirmation WRITE setBillingConfirmation NOTIFY
                   billingConfirmationChanged)
    Q_PROPERTY(std::optional<QUrl> permissionSettings READ permissionSettings NOTIFY permissionSettingsChanged)
    Q_PROPERTY(vexa::AudioMeter* audioMeter READ audioMeter CONSTANT)
    // The transcript journal (SubtitleModelJournal.cpp).
    Q_PROPERTY(bool keepTranscript READ keepTranscript WRITE setKeepTranscript NOTIFY keepTranscriptChanged)
    Q_PROPERTY(std::optional<QString> transcriptNoteKey READ transcriptNoteKey NOTIFY transcriptNoteKeyChanged)

public:
    using Source = AudioCaptureTypes::Source;

    // Time limits of a live session: the service's first message after the start, and the orderly
    // end after the stop message.
    static constexpr std::chrono::milliseconds readyTimeLimit = std::chrono::seconds(20);
    static constexpr std::chrono::milliseconds stopTimeLimit = std::chrono::seconds(20);
    // Creates the audio capture of one live session (same shape as audio's AudioCaptureFactory).
    using CaptureFactory = std::function<std::unique_ptr<AudioCapture>(
        AudioCaptureTypes::Source source, const QString& microphoneUID, const QString& outputUID)>;

    // What the model works with, supplied by whoever creates it (the application, or a test).
    struct Services {
        // The standard user-defaults store: every setting but "translationMode".
        SettingsStore* defaults = nullptr;
        // The store that holds "translationMode"; the application passes the standard store again.
        SettingsStore* translationModeDefaults = nullptr;
        // The account service and the secret store that keeps the signed-in session.
        AccountClient* accountClient = nullptr;
        Credentials* credentials = nullptr;
        // Asks the user where to export and as which of the offered file types (the first is the
        // default), suggesting the file name; none when the user cancels. Without it every export
        // is treated as cancelled.
        std::function<std::optional<ExportDestination>(const QString& suggestedFileName,
                                                       const QList<ExportChoice>& choices)>
            chooseExportDestination = nullptr;
        // The audio capture of each live session; none: the sound server of the environment.
        CaptureFactory makeCapture = nullptr;
        // Where the device lists come from (empty: the sound server of the environment), and how long
        // listing may wait for it before the lists show the failure.
        QString soundServer{};
        std::chrono::milliseconds deviceListTimeout = std::chrono::seconds(5);
        // Tests shorten these; the application keeps the system's values.
        std::chrono::milliseconds readyTimeout = readyTimeLimit;
        std::chrono::milliseconds stopTimeout = stopTimeLimit;
        // The monotonic clock the caption timing is recorded with.
        UptimeClock uptime = systemUptime;
        // The folder of the transcript journals; empty: no transcript is kept on disk.
        QString transcriptFolder{};
        // How much of the journal may wait for the disk (the system's values unless a test or a
        // benchmark needs others).
        std::chrono::milliseconds journalSyncInterval = std::chrono::seconds(1);
        // Told on the journal's own thread, after each sync, how many bytes of the journal are on
        // the disk: for diagnostics and for measuring what a crash would keep.
        std::function<void(const QString& path, qint64 durableBytes)> journalDurable = nullptr;
        // Bounds of the caption data; the fuzz targets shorten them so that short inputs reach the
        // trimming. The application keeps `historyLimit` and `timelineMaximumEntries`.
        qsizetype historyLines = historyLimit;
        qsizetype timelineEntries = timelineMaximumEntries;
    };

    // The languages the application knows, as (code, display name), in menu order.
    static const std::vector<std::pair<QString, QString>>& languages();
    // The display name of a language code from that table, or the code itself if it is not listed.
    static QString languageName(const QString& code);

    explicit SubtitleModel(Services services, QObject* parent = nullptr);
    ~SubtitleModel() override;

    // --- persisted settings ---
    QString language() const { return language_; }
    void setLanguage(const QString& value);
    Source source() const { return source_; }
    void setSource(Source value);
    QStringList targets() const { return targets_; }
    void setTargets(const QStringList& value);
    bool showOriginal() const { return showOriginal_; }
    void setShowOriginal(bool value);
    bool pinned() const { return pinned_; }
    void setPinned(bool value);
    double opacity() const { return opacity_; }
    void setOpacity(double value);
    double fontSize() const { return fontSize_; }
    void setFontSize(double value);
    double translationFontSize() const { return translationFontSize_; }
    void setTranslationFontSize(double value);
    QString microphoneUID() const { return microphoneUID_; }
    void setMicrophoneUID(const QString& value);
    QString outputUID() const { return outputUID_; }
    void setOutputUID(const QString& value);
    // A dark outline around caption text, so that it stays legible on a translucent window over any
    // background; off unless the user turns it on.
    bool captionOutline() const { return captionOutline_; }
    void setCaptionOutline(bool value);
    // Where the compact caption strip was last, in screen coordinates; none until it was used once.
    std::optional<QRect> stripGeometry() const { return stripGeometry_; }
    void setStripGeometry(const QRect& value);

    // --- devices offered by the settings panel (SubtitleModelDevices.cpp), not persisted ---
    QList<AudioDeviceChoice> microphones() const { return microphones_; }
    void setMicrophones(const QList<AudioDeviceChoice>& value);
    QList<AudioDeviceChoice> outputs() const { return outputs_; }
    void setOutputs(const QList<AudioDeviceChoice>& value);
    // Reloads both lists from the sound server; a failed listing sets "device_failed" and keeps the
    // list it could not read. The stored UIDs are left alone: an unplugged device stays chosen. The
    // server is asked on a worker thread, so a server that hangs never stalls the window; only the
    // newest of overlapping refreshes applies its result.
    QCoro::Task<void> refreshDevices();
    TranslationMode translationMode() const { return translationMode_; }
    // Publishes only; the mode is persisted by the operation that selects it.
    void setTranslationMode(TranslationMode value);
    SettingsStore& translationModeDefaults() const { return *services_.translationModeDefaults; }

    // --- window state, not persisted ---
    bool minimal() const { return minimal_; }
    void setMinimal(bool value);
    // The window lets the pointer through to the windows below it. Whoever turns it on must leave the
    // user a way back that does not need the pointer (the desktop actions).
    bool clickThrough() const { return clickThrough_; }
    void setClickThrough(bool value);

    // --- visible session state ---
    QString statusKey() const { return statusKey_; }
    void setStatusKey(const QString& value);
    // None, or the localization key of the last error. Only the window's error alert clears it.
    std::optional<QString> errorKey() const { return errorKey_; }
    void setErrorKey(const std::optional<QString>& value);

    // --- caption data of the current (or last) live session ---
    // Bounds of the caption data.
    static constexpr qsizetype timelineMaximumEntries = 1000;
    static constexpr qsizetype timelineMaximumCharacters = 120000;
    static constexpr qsizetype timelineMaximumTombstones = 1000;
    static constexpr qsizetype contextMaximumSegments = 8;
    static constexpr qsizetype contextMaximumCharacters = 360;
    static constexpr qsizetype historyLimit = 10000;

    using Timeline = QList<CaptionTimeline::Entry>;

    // The recent original text with context, and the newest original line.
    QString transcript() const { return transcript_; }
    QString sourceTranscript() const { return sourceTranscript_; }
    // Published copies of the timelines' entries, sorted by sequence.
    Timeline originalTimeline() const { return originalTimeline_; }
    QMap<QString, Timeline> translationTimelines() const { return translationTimelines_; }
    // A number never given out before, taken whenever the timeline's published copy is replaced: a
    // view tells a changed timeline from an unchanged one without comparing a thousand lines.
    quint64 originalTimelineVersion() const { return originalTimelineVersion_; }
    quint64 translationTimelineVersion(const QString& target) const;
    // Replaced whenever the timelines are replaced wholesale, so views can tell that from an update.
    QUuid captionTimelineEpoch() const { return captionTimelineEpoch_; }
    QMap<QString, QString> translations() const { return translations_; }
    QMap<QString, QString> previousTranslations() const { return previousTranslations_; }
    // The lines for export, oldest first, at most `historyLimit` (`Services::historyLines`).
    QStringList history() const { return history_; }
    // Replacing the list from outside also resets the complete history's rows, which no longer match.
    void setHistory(const QStringList& value);
    // When each line and translation was shown, for subtitle files; counted from the moment the
    // session became ready, bounded like the history.
    const CaptionTimingRecord& captionTimings() const { return captionTimings_; }

    const OriginalCaptionContext& sourceContext() const { return sourceContext_; }
    const CaptionTimeline& sourceTimeline() const { return sourceTimeline_; }
    const std::map<QString, CaptionTimeline>& translationTimelineStates() const { return translationTimelineStates_; }
    const CompleteTranslationHistory& completeHistory() const { return completeHistory_; }
    qint64 transcriptSequence() const { return transcriptSequence_; }
    const std::map<QString, qint64>& translationSequences() const { return translationSequences_; }
    const std::map<QString, qint64>& translationRevisions() const { return translationRevisions_; }
    // The newest unresolved translation failure per target, as (sequence, revision).
    const std::map<QString, std::pair<qint64, qint64>>& translationFailures() const { return translationFailures_; }

    // One "transcript", "translation" or "translation_error" message of the service. Anything that
    // does not fit is ignored; stale and duplicate revisions are refused by the caption data.
    void applyMessage(const nlohmann::json& object);
    // Empties every caption field for a new live session (called once the service is ready) and
    // begins the session's transcript journal.
    void resetCaptionsForSession();

    // --- demo ---
    bool demo() const { return demo_; }

    // The caption state put aside while the demo shows its sample captions.
    struct SavedDemoText {
        QString transcript;
        QString sourceTranscript;
        OriginalCaptionContext sourceContext;
        CaptionTimeline sourceTimeline;
        std::map<QString, CaptionTimeline> translationTimelineStates;
        QMap<QString, QString> translations;
        QMap<QString, QString> previousTranslations;
    };
    const std::optional<SavedDemoText>& savedDemoText() const { return savedDemoText_; }
    // Enters the demo (sample captions in eight languages, the live captions put aside) or leaves
    // it (the live captions come back unchanged). Only while signed in and no session runs or starts.
    void toggleDemo();
    // The sample text of each language the demo knows, as (code, text).
    static const std::vector<std::pair<QString, QString>>& demoSamples();

    // --- live session (SubtitleModelLive.cpp) ---
    using ClientFailure = vexa::ClientFailure;

    bool active() const { return active_; }
    // The billing notice is shown before a start; the notice's buttons set it back.
    bool billingConfirmation() const { return billingConfirmation_; }
    void setBillingConfirmation(bool value);
    // A system settings page to offer after a permission failure; none on this platform so far.
    std::optional<QUrl> permissionSettings() const { return permissionSettings_; }
    // Only the window's error alert clears it (together with `errorKey`).
    void setPermissionSettings(const std::optional<QUrl>& value);
    AudioMeter* audioMeter() const { return audioMeter_; }
    // Audio frames of the current (or last) live session that the socket has written; what the
    // service should have received, for diagnostics and long-running measurements.
    qint64 framesSent() const { return framesSent_; }

    // Shows the billing notice when a start is possible: signed in, idle, no demo, 1 to 4 targets.
    void requestStart();
    // Starts a live session (after the billing notice was confirmed). Failures end as an error key.
    QCoro::Task<> start();
    // Ends the live session in order: the last audio, the stop message, the service's remaining
    // results; "stop_failed" when that takes longer than the stop time limit.
    QCoro::Task<> stop();
    // The only way to change the translation mode; persisted, and refused while a session runs.
    void selectTranslationMode(TranslationMode mode);

    // --- export ---
    // Writes the history to a file the user chooses: by default the plain text transcript (UTF-8,
    // lines joined by line feeds), or subtitles timed from the recorded caption timing. The file is
    // replaced atomically, so a failed write leaves an existing file as it was. ("export" itself is
    // a reserved word.)
    void exportTranscript();
    // The file types the export offers: the plain text transcript first, then for SubRip and for
    // WebVTT the original alone, each translated language alone, the original with each of them,
    // and the original with all of them; languages in the user's target order.
    QList<ExportChoice> exportChoices() const;
    // "VexaSubtitle-" + Unix seconds + ".txt".
    static QString suggestedExportFileName(qint64 unixSeconds);
    static QString suggestedExportFileName();

    // --- transcript journal (SubtitleModelJournal.cpp) ---
    // Each live session's captions are journaled under `Services::transcriptFolder` while this
    // setting is on (persisted as "keepTranscript", default on); a change applies from the next start.
    bool keepTranscript() const { return keepTranscript_; }
    void setKeepTranscript(bool value);
    // The transcript of a session that did not end normally (a crash, a kill, a power loss), looked
    // for at creation on a worker thread; offered once until exported or discarded.
    const std::optional<RecoveredTranscript>& recoveredTranscript() const { return recoveredTranscript_; }
    // The journals are still being read.
    bool searchingTranscripts() const { return searchingTranscripts_; }
    // Exports the recovered transcript with the same dialog, file types and errors as the current one.
    void exportRecoveredTranscript();
    // Deletes the recovered transcript's journal; the next interrupted one, if any, is offered.
    void discardRecoveredTranscript();
    // Deletes every journal kept on disk but the one of a session still running.
    void clearSavedTranscripts();
    // A note about the journal: it stopped ("transcript_journal_disk_full",
    // "transcript_journal_failed") or a saved transcript was left alone ("transcript_journal_newer",
    // "transcript_journal_unknown"). Cleared by the user.
    std::optional<QString> transcriptNoteKey() const { return transcriptNoteKey_; }
    void dismissTranscriptNote();
    // The journal of the current (or last) live session, if one is kept.
    const TranscriptJournalWriter* transcriptJournal() const { return journal_.get(); }

    // --- account (SubtitleModelAccount.cpp) ---
    // The signed-in session (none = signed out, the window shows the login screen) and the last
    // fetched account status.
    std::optional<AccountSession> session() const { return session_; }
    void setSession(const std::optional<AccountSession>& value);
    std::optional<AccountStatus> status() const { return status_; }
    void setStatus(const std::optional<AccountStatus>& value);
    // The login form; the password is cleared after every login attempt.
    QString username() const { return username_; }
    void setUsername(const QString& value);
    QString password() const { return password_; }
    void setPassword(const QString& value);
    // An operation is in progress (login, start, stop); it blocks starting a live session.
    bool busy() const { return busy_; }
    void setBusy(bool value);

    // Signs the stored session back in at start-up. A token the service refuses is discarded; when
    // the service cannot be reached the stored session is kept for the next launch.
    QCoro::Task<> restore();
    // Signs in with `username` and `password`; the session is kept only once the account status has
    // been fetched and the session is stored in the secret store.
    QCoro::Task<> login();
    // Ends a live session and the demo, then signs out at the service; a failed sign-out keeps the
    // user signed in.
    QCoro::Task<> logout();

Q_SIGNALS:
    void languageChanged();
    void sourceChanged();
    void targetsChanged();
    void showOriginalChanged();
    void pinnedChanged();
    void opacityChanged();
    void fontSizeChanged();
    void translationFontSizeChanged();
    void minimalChanged();
    void microphoneUIDChanged();
    void outputUIDChanged();
    void captionOutlineChanged();
    void stripGeometryChanged();
    void clickThroughChanged();
    void microphonesChanged();
    void outputsChanged();
    void translationModeChanged();
    void statusKeyChanged();
    void errorKeyChanged();
    void sessionChanged();
    void statusChanged();
    void usernameChanged();
    void passwordChanged();
    void busyChanged();
    void demoChanged();
    void transcriptChanged();
    void sourceTranscriptChanged();
    void originalTimelineChanged();
    // A line of the original has just become final (a live transcript, not a revision of a line that
    // was final already): `text` is its final text. Views tell assistive technology.
    void originalLineFinalized(const QString& text);
    // A translation line has just become final for `target`, with its final text; a final line that is
    // revised later does not signal again.
    void translationLineFinalized(const QString& target, const QString& text);
    void translationTimelinesChanged();
    void captionTimelineEpochChanged();
    void translationsChanged();
    void previousTranslationsChanged();
    void historyChanged();
    void activeChanged();
    void billingConfirmationChanged();
    void permissionSettingsChanged();
    void keepTranscriptChanged();
    void recoveredTranscriptChanged();
    void transcriptNoteKeyChanged();

private:
    Services services_;

    QString language_;
    Source source_;
    QStringList targets_;
    bool showOriginal_;
    bool pinned_;
    double opacity_;
    double fontSize_;
    double translationFontSize_;
    bool minimal_ = false;
    bool clickThrough_ = false;
    bool captionOutline_ = false;
    std::optional<QRect> stripGeometry_;
    QString microphoneUID_;
    QString outputUID_;
    QList<AudioDeviceChoice> microphones_;
    QList<AudioDeviceChoice> outputs_;
    quint64 deviceRefreshes_ = 0;
    TranslationMode translationMode_;
    QString statusKey_ = statusKey::ready;
    std::optional<QString> errorKey_;

    // --- caption data (SubtitleModelCaptions.cpp) ---
    void applyOriginalTranscript(const nlohmann::json& object);
    void applyRealtimeTranslation(const nlohmann::json& object, const QString& target, const QString& text);
    void applyCompleteTranslation(const nlohmann::json& object, const QString& target, const QString& text);
    void applyRealtimeTranslationError(const nlohmann::json& object);
    void applyCompleteTranslationError(const nlohmann::json& object);
    void recordTimelineFailure(const QString& target, qint64 sequence, qint64 revision);
    void markTranslationFailure(const QString& target, qint64 sequence, qint64 revision);
    void translationSucceeded(const QString& target, qint64 sequence, qint64 revision);
    // Appends a line together with its row in the complete history, as an own edit.
    void appendOwnHistoryLine(const QString& line);
    void appendHistoryText(const QString& line);
    // Publish that the original timeline, or every translation timeline, was replaced.
    void originalTimelineReplaced();
    void translationTimelinesReplaced();
    // Publishes the target's timeline entries.
    void publishTranslationTimeline(const QString& target);
    void setTranscript(const QString& value);
    void setSourceTranscript(const QString& value);
    void replaceCaptionTimelineEpoch();

    QString transcript_;
    QString sourceTranscript_;
    OriginalCaptionContext sourceContext_{contextMaximumSegments, contextMaximumCharacters};
    Timeline originalTimeline_;
    QMap<QString, Timeline> translationTimelines_;
    quint64 lastTimelineVersion_ = 0;
    quint64 originalTimelineVersion_ = 0;
    // Of all translation timelines at once, when they were replaced together.
    quint64 translationTimelinesVersion_ = 0;
    std::map<QString, quint64> translationTimelineVersions_;
    QUuid captionTimelineEpoch_ = QUuid::createUuid();
    CaptionTimeline sourceTimeline_{services_.timelineEntries, timelineMaximumCharacters, timelineMaximumTombstones,
                                    true};
    std::map<QString, CaptionTimeline> translationTimelineStates_;
    QMap<QString, QString> translations_;
    QMap<QString, QString> previousTranslations_;
    QStringList history_;
    bool changingHistory_ = false;
    CompleteTranslationHistory completeHistory_{services_.historyLines};
    qint64 transcriptSequence_ = -1;
    std::map<QString, qint64> translationSequences_;
    std::map<QString, qint64> translationRevisions_;
    std::map<QString, std::pair<qint64, qint64>> translationFailures_;
    CaptionTimingRecord captionTimings_{services_.historyLines};

    // --- demo (SubtitleModelDemo.cpp) ---
    void setDemo(bool value);

    bool demo_ = false;
    std::optional<SavedDemoText> savedDemoText_;

    // --- live session (SubtitleModelLive.cpp) ---
    // A task of the session (sender or receiver) and its cancellation flag, which it checks each
    // time it resumes.
    struct LiveLoop {
        QCoro::Task<> task;
        std::shared_ptr<bool> cancelled;
    };

    void setActive(bool value);
    QCoro::Task<> cleanup();
    QCoro::Task<> fail(QString key, QUuid generation);
    // Runs fail() from a posted call; it finishes on its own.
    void failLater(const QString& key, QUuid generation);
    // The steps of start() from the account status to the running capture; returns early, without
    // touching the model, once the session has ended. What it opens goes into `socket` and `capture`.
    QCoro::Task<> openSession(QUuid generation, TranslationMode requested, QString token,
                              std::shared_ptr<LiveSocket>& socket, std::shared_ptr<AudioCapture>& capture);
    QCoro::Task<QByteArray> receiveReady(std::shared_ptr<LiveSocket> socket);
    static QCoro::Task<> runSender(QPointer<SubtitleModel> model, std::shared_ptr<AudioFrameQueue> queue,
                                   std::shared_ptr<LiveSocket> socket, QUuid generation,
                                   std::shared_ptr<bool> cancelled);
    static QCoro::Task<> runReceiver(QPointer<SubtitleModel> model, std::shared_ptr<LiveSocket> socket,
                                     QUuid generation, std::shared_ptr<bool> cancelled);
    static void cancel(std::shared_ptr<LiveLoop>& loop);

    bool active_ = false;
    bool billingConfirmation_ = false;
    std::optional<QUrl> permissionSettings_;
    AudioMeter* audioMeter_ = new AudioMeter(systemUptime, AudioMeter::tickInterval, this);
    std::shared_ptr<LiveSocket> socket_;
    std::shared_ptr<AudioCapture> capture_;
    std::shared_ptr<LiveLoop> sender_;
    std::shared_ptr<LiveLoop> receiver_;
    std::shared_ptr<AudioFrameQueue> audioContinuation_;
    QUuid generation_ = QUuid::createUuid();
    bool stopping_ = false;
    qint64 framesSent_ = 0;

    // --- transcript journal (SubtitleModelJournal.cpp) ---
    // A new journal for the session that has just become ready (completed ones go now).
    void startJournal();
    // A normal end of the session: the journal is marked complete.
    void completeJournal();
    // Journals the line's current state from the timing record.
    void journalLine(qint64 sequence);
    // Reads the newest interrupted journal on a worker thread, then offers it; only the newest of
    // overlapping searches applies, and none after the journals were cleared.
    QCoro::Task<> findInterruptedTranscript();
    void setTranscriptNoteKey(const std::optional<QString>& value);
    // The export shared by the current and the recovered transcript; `targets` orders the languages.
    void exportLines(const QStringList& history, const CaptionTimingRecord& timings, const QStringList& targets);
    static QList<ExportChoice> exportChoices(const CaptionTimingRecord& timings, const QStringList& targets);

    bool keepTranscript_ = true;
    std::unique_ptr<TranscriptJournalWriter> journal_;
    std::optional<RecoveredTranscript> recoveredTranscript_;
    std::optional<QString> transcriptNoteKey_;
    quint64 transcriptSearches_ = 0;
    bool searchingTranscripts_ = false;

    // --- account (SubtitleModelAccount.cpp) ---
    // Before signing out: awaits stop() while a live session is active, then ends the demo with
    // toggleDemo(). The one place where logout meets the live session and the demo.
    QCoro::Task<> leaveLiveActivityForLogout();
    // The keychain's three calls, each run on `keyring_` while the calling coroutine suspends: the
    // Secret Service may take a D-Bus round trip, an unlock or a prompt the user has not answered yet.
    QCoro::Task<std::optional<AccountSession>> loadStoredSession();
    // Raises what `Credentials::save` raised.
    QCoro::Task<> storeSession(AccountSession session);
    QCoro::Task<> removeStoredSession();

    std::optional<AccountSession> session_;
    std::optional<AccountStatus> status_;
    QString username_;
    QString password_;
    bool busy_ = false;
    // One thread, so the keychain sees the calls in the order they were made. Destroyed first: it
    // waits for a call in progress, which uses the credentials the model was given.
    QThreadPool keyring_;
};

} // namespace vexa
