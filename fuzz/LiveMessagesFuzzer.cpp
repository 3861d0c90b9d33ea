// The service's messages as a live session takes them, from the bytes of one message to the caption
// data of the model: the ready message and its mode, then a sequence of messages, each parsed and
// applied the way the session's receiver does.
//
// Input: one message per line. The first line is the ready message; the session asks for complete
// mode when that line mentions "complete" and for realtime mode otherwise. The targets are "en",
// "zh" (so that the Chinese guard is on the path) and "ja". The history and the timelines are kept
// short (12 lines, 6 entries), so that a few dozen messages reach their trimming; every message
// moves the session's clock a quarter of a second on. A "complete" message ends the session, which
// is then exported, as one of the offered file types in turn.
#include "FuzzSupport.h"

#include "captions/GraphemeCount.h"
#include "session/ClientFailure.h"
#include "session/LiveProtocol.h"
#include "session/SessionKeys.h"
#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"

#include <QFile>

#include <nlohmann/json.hpp>

namespace {

using namespace vexa;

constexpr qsizetype historyLines = 12;
double uptime = 0;
int exports = 0;

QString exportPath()
{
    return fuzz::scratchFolder() + QStringLiteral("/export");
}

SubtitleModel& model()
{
    static SubtitleModel* instance = [] {
        fuzz::ensureApplication();
        auto* store = new SettingsStore(fuzz::scratchFolder() + QStringLiteral("/settings.json"));
        SubtitleModel::Services services{store, store};
        services.historyLines = historyLines;
        services.timelineEntries = 6;
        services.uptime = [] { return uptime; };
        services.chooseExportDestination = [](const QString&, const QList<ExportChoice>& choices) {
            VEXA_FUZZ_CHECK(!choices.isEmpty());
            return std::optional(ExportDestination{exportPath(), choices[exports++ % choices.size()]});
        };
        auto* created = new SubtitleModel(services);
        created->setTargets({QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ja")});
        return created;
    }();
    return *instance;
}

// One message as the receiver reads it.
struct Parsed {
    // Over-long or not JSON: the session ends.
    bool failed = false;
    // None for JSON that is not an object.
    std::optional<nlohmann::json> object;
};

Parsed parse(const QByteArray& payload)
{
    try {
        return Parsed{false, LiveProtocol::parse(payload)};
    } catch (const ClientFailure&) {
    } catch (const nlohmann::json::exception&) {
    }
    return Parsed{true, std::nullopt};
}

void checkTimeline(const SubtitleModel::Timeline& timeline)
{
    VEXA_FUZZ_CHECK(timeline.size() <= SubtitleModel::timelineMaximumEntries);
    qsizetype characters = 0;
    for (qsizetype i = 0; i < timeline.size(); ++i) {
        VEXA_FUZZ_CHECK(!timeline[i].text.isEmpty());
        VEXA_FUZZ_CHECK(i == 0 || timeline[i - 1].sequence < timeline[i].sequence);
        characters += GraphemeCount::of(timeline[i].text);
    }
    VEXA_FUZZ_CHECK(characters <= SubtitleModel::timelineMaximumCharacters);
}

void checkModel(const SubtitleModel& model)
{
    checkTimeline(model.originalTimeline());
    for (const SubtitleModel::Timeline& timeline : model.translationTimelines()) {
        checkTimeline(timeline);
    }
    // Only the chosen targets ever get captions.
    for (const QString& target : model.translationTimelines().keys()) {
        VEXA_FUZZ_CHECK(model.targets().contains(target));
    }
    VEXA_FUZZ_CHECK(model.history().size() <= historyLines);
    VEXA_FUZZ_CHECK(qsizetype(model.captionTimings().lines().size()) <= historyLines);
    VEXA_FUZZ_CHECK(model.statusKey() == statusKey::live || model.statusKey() == statusKey::translationDegraded);
}

// The export of the ended session: a file of the chosen type, or "no_history" when there is nothing
// in its languages; either way, only tab and line feed of the control characters.
void exportSession(SubtitleModel& model)
{
    QFile::remove(exportPath());
    model.setErrorKey(std::nullopt);
    model.exportTranscript();
    QFile file(exportPath());
    if (!file.open(QIODevice::ReadOnly)) {
        VEXA_FUZZ_CHECK(model.errorKey() == errorKey::noHistory);
        return;
    }
    VEXA_FUZZ_CHECK(!model.errorKey().has_value());
    for (const QChar c : QString::fromUtf8(file.readAll())) {
        VEXA_FUZZ_CHECK(c.category() != QChar::Other_Control || c == u'\n' || c == u'\t');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<QByteArray> lines = fuzz::lines(data, size);
    SubtitleModel& session = model();
    const TranslationMode requested =
        lines.front().contains("complete") ? TranslationMode::complete : TranslationMode::realtime;

    // The start: the first message must be a ready object that confirms the mode.
    const Parsed ready = parse(lines.front());
    if (!ready.object) {
        return 0;
    }
    try {
        TranslationMode::validateReady(*ready.object, requested);
    } catch (const TranslationMode::NegotiationError&) {
        return 0;
    }
    uptime += 1;
    session.setTranslationMode(requested);
    session.resetCaptionsForSession();
    session.setStatusKey(statusKey::live);

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const Parsed parsed = parse(lines[i]);
        if (parsed.failed) {
            break;
        }
        if (!parsed.object) {
            continue;
        }
        const nlohmann::json& object = *parsed.object;
        const std::optional<QString> type = LiveProtocol::string(object, "type");
        if (!type) {
            continue;
        }
        if (*type == QStringLiteral("complete")) {
            exportSession(session);
            break;
        }
        if (*type == QStringLiteral("error")) {
            const QString key = LiveProtocol::errorKey(object);
            VEXA_FUZZ_CHECK(key == errorKey::quotaExceeded || key == errorKey::sessionExpired ||
                            key == errorKey::connectionFailed);
            break;
        }
        uptime += 0.25;
        session.applyMessage(object);
        checkModel(session);
    }
    return 0;
}
