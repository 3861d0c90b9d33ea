/*
 * Holds the settings side of SubtitleModel: the store keys, the language table, the constructor
 * that reads each setting once with a fallback, and the setters. A persisted setter assigns its
 * member, writes the value to `services_.defaults` and then signals, without comparing to the old
 * value; the translation mode, window state, status and error setters only assign and signal. The
 * constructor also starts the caption timing clock and the search for an interrupted transcript.
 */
#include "session/SubtitleModel.h"

#include "session/SettingsStore.h"
#include "session/TranscriptJournalWriter.h"

namespace vexa {
namespace {

namespace key {
// These strings are the names under which the stores keep each value; a value stored under another
// name is not found, and its setting takes the constructor's fallback.
const QString language = QStringLiteral("uiLanguage");
const QString source = QStringLiteral("source");
const QString targets = QStringLiteral("targets");
const QString showOriginal = QStringLiteral("showOriginal");
const QString pinned = QStringLiteral("pinned");
const QString opacity = QStringLiteral("opacity");
const QString fontSize = QStringLiteral("fontSize");
const QString translationFontSize = QStringLiteral("translationFontSize");
const QString microphoneUID = QStringLiteral("microphoneUID");
const QString outputUID = QStringLiteral("outputUID");
const QString translationMode = QStringLiteral("translationMode");
const QString captionOutline = QStringLiteral("captionOutline");
const QString stripX = QStringLiteral("stripX");
const QString stripY = QStringLiteral("stripY");
const QString stripWidth = QStringLiteral("stripWidth");
const QString stripHeight = QStringLiteral("stripHeight");
const QString keepTranscript = QStringLiteral("keepTranscript");
} // namespace key

} // namespace

const std::vector<std::pair<QString, QString>>& SubtitleModel::languages()
{
    // Built once, on the first call; its order is the menu order.
    static const std::vector<std::pair<QString, QString>> table{
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("zh"), QStringLiteral("简体中文")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("ar"), QStringLiteral("العربية")},
    };
    return table;
}

QString SubtitleModel::languageName(const QString& code)
{
    // A linear scan of the table: "ja" gives "日本語", while an unlisted code such as "pt" comes back
    // unchanged.
    for (const auto& [known, name] : languages()) {
        if (known == code) {
            return name;
        }
    }
    return code;
}

// Settings are read once, here, and taken as stored: the settings panel bounds what the user can
// choose, the model does not second-guess the store.
SubtitleModel::SubtitleModel(Services services, QObject* parent) : QObject(parent), services_(services)
{
    // Both stores are required: they are dereferenced below and in the setters without a further
    // check, and Q_ASSERT checks them only in debug builds.
    Q_ASSERT(services_.defaults && services_.translationModeDefaults);
    keyring_.setMaxThreadCount(1);
    const SettingsStore& defaults = *services_.defaults;
    language_ = defaults.string(key::language).value_or(QStringLiteral("zh"));
    // A missing or unrecognised stored source falls back to Source::both.
    source_ = AudioCaptureTypes::sourceFromRawValue(defaults.string(key::source).value_or(QString()))
                  .value_or(Source::both);
    targets_ = defaults.stringArray(key::targets).value_or(QStringList{QStringLiteral("en"), QStringLiteral("ja")});
    showOriginal_ = defaults.boolean(key::showOriginal).value_or(true);
    pinned_ = defaults.boolean(key::pinned).value_or(true);
    opacity_ = defaults.number(key::opacity).value_or(1.0);
    fontSize_ = defaults.number(key::fontSize).value_or(22.0);
    translationFontSize_ = defaults.number(key::translationFontSize).value_or(22.0);
    microphoneUID_ = defaults.string(key::microphoneUID).value_or(QString());
    outputUID_ = defaults.string(key::outputUID).value_or(QString());
    captionOutline_ = defaults.boolean(key::captionOutline).value_or(false);
    const std::optional<double> stripX = defaults.number(key::stripX);
    const std::optional<double> stripY = defaults.number(key::stripY);
    const std::optional<double> stripWidth = defaults.number(key::stripWidth);
    const std::optional<double> stripHeight = defaults.number(key::stripHeight);
    // A strip of no size could never be seen again, let alone grabbed: it counts as never placed.
    if (stripX && stripY && stripWidth && stripHeight && *stripWidth >= 1 && *stripHeight >= 1) {
        stripGeometry_ = QRect(qRound(*stripX), qRound(*stripY), qRound(*stripWidth), qRound(*stripHeight));
    }
    // Read from the separate mode store; a missing or unknown value means realtime.
    translationMode_ =
        TranslationMode::fromRawValue(services_.translationModeDefaults->string(key::translationMode).value_or(QString()))
            .value_or(TranslationMode::realtime);
    // Filled in before the timing record is reset below, which calls this clock; a caller may
    // therefore pass a null clock.
    if (!services_.uptime) {
        services_.uptime = systemUptime;
    }
    keepTranscript_ = defaults.boolean(key::keepTranscript).value_or(true);
    // Until a session becomes ready, caption times count from the model's creation.
    captionTimings_.reset(services_.uptime());
    // Runs on until the journals are read; it looks at the model only if the model still exists.
    QCoro::Task<> search = findInterruptedTranscript();
    // The constructor does not await the search; it returns while the search runs.
    Q_UNUSED(search);
}

// Dropping the journal writes and syncs what it still holds; the journal of a session abandoned
// by closing the window stays incomplete, so the next start offers it.
SubtitleModel::~SubtitleModel() = default;

void SubtitleModel::setKeepTranscript(bool value)
{
    keepTranscript_ = value;
    // The store is written before the signal, so a slot that reads the store sees the new value;
    // the running journal is left as it is.
    services_.defaults->setBoolean(key::keepTranscript, value);
    Q_EMIT keepTranscriptChanged();
}

void SubtitleModel::setLanguage(const QString& value)
{
    language_ = value;
    services_.defaults->setString(key::language, value);
    Q_EMIT languageChanged();
}

void SubtitleModel::setSource(Source value)
{
    source_ = value;
    services_.defaults->setString(key::source, AudioCaptureTypes::rawValue(value));
    Q_EMIT sourceChanged();
}

void SubtitleModel::setTargets(const QStringList& value)
{
    targets_ = value;
    services_.defaults->setStringArray(key::targets, value);
    Q_EMIT targetsChanged();
}

void SubtitleModel::setShowOriginal(bool value)
{
    showOriginal_ = value;
    services_.defaults->setBoolean(key::showOriginal, value);
    Q_EMIT showOriginalChanged();
}

void SubtitleModel::setPinned(bool value)
{
    pinned_ = value;
    services_.defaults->setBoolean(key::pinned, value);
    Q_EMIT pinnedChanged();
}

void SubtitleModel::setOpacity(double value)
{
    opacity_ = value;
    services_.defaults->setNumber(key::opacity, value);
    Q_EMIT opacityChanged();
}

void SubtitleModel::setFontSize(double value)
{
    fontSize_ = value;
    services_.defaults->setNumber(key::fontSize, value);
    Q_EMIT fontSizeChanged();
}

void SubtitleModel::setTranslationFontSize(double value)
{
    translationFontSize_ = value;
    services_.defaults->setNumber(key::translationFontSize, value);
    Q_EMIT translationFontSizeChanged();
}

void SubtitleModel::setMicrophoneUID(const QString& value)
{
    microphoneUID_ = value;
    services_.defaults->setString(key::microphoneUID, value);
    Q_EMIT microphoneUIDChanged();
}

void SubtitleModel::setOutputUID(const QString& value)
{
    outputUID_ = value;
    services_.defaults->setString(key::outputUID, value);
    Q_EMIT outputUIDChanged();
}

void SubtitleModel::setTranslationMode(TranslationMode value)
{
    translationMode_ = value;
    Q_EMIT translationModeChanged();
}

void SubtitleModel::setMinimal(bool value)
{
    // Window state lives only in memory: each start begins with minimal and click-through off.
    minimal_ = value;
    Q_EMIT minimalChanged();
}

void SubtitleModel::setClickThrough(bool value)
{
    clickThrough_ = value;
    Q_EMIT clickThroughChanged();
}

void SubtitleModel::setCaptionOutline(bool value)
{
    captionOutline_ = value;
    services_.defaults->setBoolean(key::captionOutline, value);
    Q_EMIT captionOutlineChanged();
}

void SubtitleModel::setStripGeometry(const QRect& value)
{
    stripGeometry_ = value;
    // Saved as four numbers, which the constructor reads back only when all four exist and the
    // size is at least 1 by 1; a smaller rectangle set here is saved but comes back as none on the
    // next start.
    services_.defaults->setNumber(key::stripX, value.x());
    services_.defaults->setNumber(key::stripY, value.y());
    services_.defaults->setNumber(key::stripWidth, value.width());
    services_.defaults->setNumber(key::stripHeight, value.height());
    Q_EMIT stripGeometryChanged();
}

void SubtitleModel::setStatusKey(const QString& value)
{
    // Not persisted, like the error key below.
    statusKey_ = value;
    Q_EMIT statusKeyChanged();
}

void SubtitleModel::setErrorKey(const std::optional<QString>& value)
{
    // Passing none clears the error and still signals.
    errorKey_ = value;
    Q_EMIT errorKeyChanged();
}

} // namespace vexa
