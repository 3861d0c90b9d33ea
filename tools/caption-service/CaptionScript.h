#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vexa::service {

// The captions the script recogniser plays back, keyed to the audio time it has received. A script
// is a JSON object:
//   {"loop": true|false (optional, default false),
//    "lines": [{"text": "…", "start": ms, "end": ms,
//               "correction": {"at": ms, "text": "…"} (optional)}, …]}
// A line is spoken from "start" to "end": its words appear one by one in between, and at "end" it
// is final. A correction replaces the finished line's text at "at" (after "end"). Lines follow one
// another ("start" not before the previous "end"). With "loop" the script starts again after its
// last moment, with new line numbers.
struct CaptionScript {
    struct Correction {
        std::int64_t atMs = 0;
        QString text;
    };
    struct Line {
        QString text;
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        std::optional<Correction> correction;
    };

    // Times beyond about 115 days are refused: no demo runs that long, and the bound keeps the
    // arithmetic of a looping script (offsets of later passes, words revealed so far) in range.
    static constexpr std::int64_t maximumMs = 10'000'000'000;

    std::vector<Line> lines;
    bool loop = false;

    // Throws ServiceError naming `origin` and the fault.
    static CaptionScript fromJson(const QByteArray& json, const QString& origin);
    static CaptionScript fromFile(const QString& path);
    // The demo script that ships with the service.
    static CaptionScript builtIn();

    // The last moment of one pass through the script.
    std::int64_t durationMs() const;
};

} // namespace vexa::service
