/*
 * Turns a journal's bytes back into a RecoveredTranscript. read loads the whole file under a size
 * cap and hands it to parse. parse checks the header record, then replays the line records into a
 * map keyed by sequence, so a later record replaces an earlier one with the same sequence and an
 * empty record withdraws it. Records that fail to parse or lack a field are counted as skipped and
 * do not end the read. isComplete looks only at the end of the file, so a finished journal is
 * recognised without parsing it.
 */
#include "session/TranscriptJournalReader.h"

#include "session/TranscriptJournalWriter.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <map>

namespace vexa {
namespace {

std::optional<nlohmann::json> object(QByteArrayView record)
{
    // With exceptions off, malformed text yields a discarded value instead of throwing. Valid JSON
    // that is not an object, such as [1], is also rejected.
    nlohmann::json value = nlohmann::json::parse(record.begin(), record.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

std::optional<qint64> integer(const nlohmann::json& object, const char* name)
{
    const auto member = object.find(name);
    // Floats fail this test, so "line": 3.0 makes the record invalid.
    if (member == object.end() || !member->is_number_integer()) {
        return std::nullopt;
    }
    return member->get<qint64>();
}

std::optional<QString> string(const nlohmann::json& object, const char* name)
{
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(member->get_ref<const std::string&>());
}

std::optional<TranscriptJournalLine> line(const nlohmann::json& record)
{
    TranscriptJournalLine result;
    const std::optional<qint64> sequence = integer(record, "line");
    const std::optional<qint64> appeared = integer(record, "appeared");
    const std::optional<qint64> changed = integer(record, "changed");
    const std::optional<QString> text = string(record, "text");
    const auto final = record.find("final");
    const auto translations = record.find("translations");
    // Every field must be present with the right type. Otherwise the whole record is rejected, and
    // parse counts it as skipped.
    if (!sequence || !appeared || !changed || !text || final == record.end() || !final->is_boolean() ||
        translations == record.end() || !translations->is_array()) {
        return std::nullopt;
    }
    result.sequence = *sequence;
    result.appeared = *appeared;
    result.changed = *changed;
    result.text = *text;
    result.final = final->get<bool>();
    for (const nlohmann::json& translation : *translations) {
        // One malformed translation rejects the whole line, so no partial line is kept.
        if (!translation.is_object()) {
            return std::nullopt;
        }
        const std::optional<QString> target = string(translation, "target");
        const std::optional<QString> translated = string(translation, "text");
        const std::optional<qint64> arrived = integer(translation, "arrived");
        if (!target || !translated || !arrived) {
            return std::nullopt;
        }
        result.translations.append({*target, *translated, *arrived});
    }
    return result;
}

} // namespace

TranscriptJournalReader::Result TranscriptJournalReader::read(const QString& path, qsizetype maximumLines)
{
    QFile file(path);
    // An unopenable file or one over maximumFileBytes returns the default Result: outcome
    // unreadable, no transcript.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFileBytes) {
        return {};
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {};
    }
    Result result = parse(content, maximumLines);
    if (result.transcript) {
        // Only read sets the path; a transcript from parse alone has an empty one.
        result.transcript->path = path;
    }
    return result;
}

TranscriptJournalReader::Result TranscriptJournalReader::parse(const QByteArray& content, qsizetype maximumLines)
{
    // Only records ended by their line feed were written whole.
    const qsizetype headerEnd = content.indexOf('\n');
    if (headerEnd < 0) {
        // A file of ours cut short in its header, or one that is not ours at all: a header
        // that does not even begin like ours says which.
        const QByteArray start = QByteArrayLiteral("{\"journal\":");
        // The content only has to agree with the expected opening as far as it goes. An empty file
        // or {"jou counts as ours and gives empty, while hello gives unknownFormat.
        const bool ours = start.startsWith(content.left(start.size()));
        return {ours ? Outcome::empty : Outcome::unknownFormat, std::nullopt};
    }
    const std::optional<nlohmann::json> header = object(QByteArrayView(content).first(headerEnd));
    // A missing or non-string journal field yields nullopt, which never equals the format name, so
    // it gives unknownFormat.
    if (!header || string(*header, "journal") != QLatin1String(TranscriptJournalWriter::formatName)) {
        return {Outcome::unknownFormat, std::nullopt};
    }
    const std::optional<qint64> version = integer(*header, "version");
    if (!version || *version < 1) {
        return {Outcome::unknownFormat, std::nullopt};
    }
    // A newer journal gets no transcript and is left for a version that can read it.
    if (*version > TranscriptJournalWriter::formatVersion) {
        return {Outcome::newerVersion, std::nullopt};
    }

    RecoveredTranscript transcript;
    // These header fields are optional: a missing value becomes 0 or empty, and non-string targets
    // are dropped.
    transcript.startedAt = integer(*header, "started").value_or(0);
    transcript.translationMode = string(*header, "translationMode").value_or(QString());
    if (const auto targets = header->find("targets"); targets != header->end() && targets->is_array()) {
        for (const nlohmann::json& target : *targets) {
            if (target.is_string()) {
                transcript.targets.append(QString::fromStdString(target.get<std::string>()));
            }
        }
    }

    std::map<qint64, TranscriptJournalLine> lines;
    // Once a complete record sets the flag, the loop stops, so later bytes are ignored.
    for (qsizetype start = headerEnd + 1; start < content.size() && !transcript.complete;) {
        const qsizetype end = content.indexOf('\n', start);
        // Trailing bytes without a line feed count as exactly one skipped record.
        if (end < 0) {
            // Torn by a power loss mid-write.
            ++transcript.skippedRecords;
            break;
        }
        const std::optional<nlohmann::json> record = object(QByteArrayView(content).sliced(start, end - start));
        // Advancing before the checks lets each continue move on to the next record.
        start = end + 1;
        if (!record) {
            ++transcript.skippedRecords;
            continue;
        }
        if (const auto complete = record->find("complete"); complete != record->end()) {
            // Any record with a complete key is consumed here and never read as a line. A false or
            // non-boolean value leaves the loop running.
            transcript.complete = complete->is_boolean() && complete->get<bool>();
            continue;
        }
        std::optional<TranscriptJournalLine> value = line(*record);
        if (!value) {
            ++transcript.skippedRecords;
            continue;
        }
        if (value->isEmpty()) {
            // An empty record withdraws the sequence, matching what the writer's keep does.
            lines.erase(value->sequence);
        } else {
            lines.insert_or_assign(value->sequence, std::move(*value));
        }
    }
    // std::map orders by sequence, so the lowest sequences go first. With maximumLines 2 and
    // sequences 1, 2, 3, sequences 2 and 3 remain; a bound of 0 or less keeps none.
    while (qsizetype(lines.size()) > maximumLines) {
        lines.erase(lines.begin());
    }
    transcript.lines.reserve(qsizetype(lines.size()));
    // Lines come out in sequence order, not in the order they were written.
    for (auto& [sequence, value] : lines) {
        transcript.lines.append(std::move(value));
    }
    return {Outcome::read, std::move(transcript)};
}

bool TranscriptJournalReader::isComplete(const QString& path)
{
    const QByteArray ending = TranscriptJournalWriter::encodeComplete();
    QFile file(path);
    // A file shorter than the complete record, or one whose seek fails, counts as not complete.
    if (!file.open(QIODevice::ReadOnly) || file.size() < ending.size() || !file.seek(file.size() - ending.size())) {
        return false;
    }
    // The comparison is byte-exact against the writer's own encoding, so any trailing bytes after
    // the record give false.
    return file.read(ending.size()) == ending;
}

} // namespace vexa
