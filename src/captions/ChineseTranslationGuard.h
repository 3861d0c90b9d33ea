#pragma once

#include <QString>
#include <QStringView>

namespace vexa {

// Decides whether a translation into Chinese came back written in Japanese or Korean instead, from
// script counts per sentence and short lists of typical endings and greetings. Short quoted names are
// blanked out first, since Chinese text legitimately quotes Japanese titles and names.
//
// Pure functions over constant tables; callable from any thread.
class ChineseTranslationGuard {
public:
    ChineseTranslationGuard() = delete;

    // Counts of Unicode scalars (code points, not clusters) of one string.
    struct Scripts {
        qsizetype han = 0;
        qsizetype hiragana = 0;
        qsizetype katakana = 0;
        qsizetype hangul = 0;
        // General category letter (L*) or mark (M*).
        qsizetype letters = 0;

        static Scripts of(QStringView text);

        friend bool operator==(const Scripts&, const Scripts&) = default;
    };

    // True when `text` is not acceptable as a translation into `target`; only Chinese targets ("zh",
    // "zh-cn", "zh-tw", in any case and with "_" for "-") are ever refused.
    static bool rejects(const QString& target, const QString& text);

    // `text` with short quoted names replaced by a space, when what remains is plainly Chinese;
    // otherwise `text` unchanged.
    static QString excludingShortQuotedNames(const QString& text);
};

} // namespace vexa
