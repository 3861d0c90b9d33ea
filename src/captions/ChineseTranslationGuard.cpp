/*
 * Decides whether a translation into a Chinese target actually reads as Japanese or Korean.
 * `rejects` first checks the target code, then passes the text through
 * `excludingShortQuotedNames`, which blanks short quotations only when what is left is plainly
 * Han. It then splits the result at sentence breaks and hands each part to `partRejected`, and one
 * rejected part rejects the whole text. `partRejected` weighs the counts from `Scripts::of`
 * against kana and hangul ratios and NFC phrase lists. The phrase tables are function-local
 * statics built on first use; the compiled quotation expressions exist once per thread.
 */
#include "captions/ChineseTranslationGuard.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>

namespace vexa {

namespace {

// Phrase tests treat canonically equivalent text as equal (a kana with a combining voicing mark is
// the precomposed kana), so phrases and the text are both compared in NFC.
QString nfc(QStringView text)
{
    return text.toString().normalized(QString::NormalizationForm_C);
}

QStringList normalizedList(std::initializer_list<const char16_t*> phrases)
{
    QStringList result;
    for (const char16_t* phrase : phrases) {
        // Each phrase is stored already in NFC, so containment and equality tests against an NFC
        // sentence compare like with like.
        result.append(nfc(QStringView(phrase)));
    }
    return result;
}

const QStringList& standaloneJapanesePhrases()
{
    // Compared by equality with a whole trimmed sentence, not by containment, so a one-word reply
    // is caught even though it has too few letters to pass the kana thresholds.
    static const QStringList phrases = normalizedList(
        {u"はい", u"いいえ", u"こんにちは", u"こんばんは", u"おはようございます", u"ありがとうございます"});
    return phrases;
}

const QStringList& japanesePhrases()
{
    // Consulted only once a sentence already looks Japanese by its kana counts; containing any one
    // of these then rejects it.
    static const QStringList phrases = normalizedList({
        u"です",     u"ます",       u"でした",     u"ました",     u"ません", u"ください",   u"だった",
        u"ですね",   u"だよ",       u"だね",       u"でしょう",   u"だろう", u"という",     u"について",
        u"によって", u"による",     u"ので",       u"して",       u"され",   u"これは",     u"それは",
        u"あれは",   u"こと",       u"もの",       u"でき",       u"ため",   u"こんにちは", u"こんばんは",
        u"おはよう", u"ありがとう", u"すみません", u"ございます", u"そして", u"しかし",     u"ただし",
    });
    return phrases;
}

const QStringList& koreanPhrases()
{
    // Containing one of these rejects a sentence with at least four hangul whose hangul make up
    // between a quarter and 55% of its letters; above 55% the ratio alone rejects it.
    static const QStringList phrases = normalizedList(
        {u"습니다", u"합니다", u"입니다", u"세요", u"어요", u"아요", u"해요", u"있다", u"한다", u"안녕", u"감사"});
    return phrases;
}

const QStringList& japanesePredicates()
{
    // Used only for quotations: a quoted text containing one of these reads as a Japanese clause
    // rather than a name, so it is kept and still judged.
    static const QStringList phrases = normalizedList({
        u"です",
        u"ます",
        u"でした",
        u"ました",
        u"ません",
        u"ください",
        u"だった",
        u"という",
        u"について",
        u"している",
        u"しています",
        u"なって",
        u"入って",
        u"見えて",
        u"どういう",
    });
    return phrases;
}

struct QuotationPattern {
    // A pattern can only match where its opening mark occurs; most translations have none.
    QChar opening;
    QRegularExpression expression;
};

// Matched per thread: the tables are shared, the compiled expressions are not.
const std::array<QuotationPattern, 6>& quotationPatterns()
{
    // Each expression runs from an opening mark to the nearest matching closing mark; for the
    // straight double quote both ends are the same character, so quotes pair up from left to
    // right.
    thread_local const std::array<QuotationPattern, 6> patterns{
        QuotationPattern{u'“', QRegularExpression(QStringLiteral("“[^”]*”"))},
        QuotationPattern{u'‘', QRegularExpression(QStringLiteral("‘[^’]*’"))},
        QuotationPattern{u'「', QRegularExpression(QStringLiteral("「[^」]*」"))},
        QuotationPattern{u'『', QRegularExpression(QStringLiteral("『[^』]*』"))},
        QuotationPattern{u'《', QRegularExpression(QStringLiteral("《[^》]*》"))},
        QuotationPattern{u'"', QRegularExpression(QStringLiteral("\"[^\"]*\""))},
    };
    return patterns;
}

bool isSentenceBreak(QChar c)
{
    switch (c.unicode()) {
    case u'.':
    case u'。':
    case u'！':
    case u'？':
    case u'!':
    case u'?':
    case u';':
    case u'；':
    case u'\n':
    case u'\r':
        return true;
    default:
        return false;
    }
}

// Unicode separators (Z*) and U+000A–U+000D, U+0085. Tab is deliberately not whitespace here.
bool isWhitespace(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= 0x0A && u <= 0x0D) || u == 0x85) {
        return true;
    }
    const QChar::Category category = c.category();
    return category == QChar::Separator_Space || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

QStringView trimmedPart(QStringView part)
{
    // Every whitespace character is in the Basic Multilingual Plane, so code units suffice.
    while (!part.isEmpty() && isWhitespace(part.front())) {
        // Drops one UTF-16 code unit at a time from either end.
        part = part.sliced(1);
    }
    while (!part.isEmpty() && isWhitespace(part.back())) {
        part.chop(1);
    }
    return part;
}

bool containsAny(const QString& normalizedText, const QStringList& phrases)
{
    return std::any_of(phrases.cbegin(), phrases.cend(),
                       [&normalizedText](const QString& phrase) { return normalizedText.contains(phrase); });
}

// Calls `visit` with every code point of `text`; a lone surrogate counts as one code point.
template <typename Visit> void forEachScalar(QStringView text, Visit&& visit)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t scalar = text[i].unicode();
        // A high surrogate followed by a low one is combined, so a supplementary ideograph such as
        // U+20000 is two code units but one call to `visit`.
        if (QChar::isHighSurrogate(scalar) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        visit(scalar);
    }
}

qsizetype scalarCount(QStringView text)
{
    qsizetype count = 0;
    forEachScalar(text, [&count](char32_t) { ++count; });
    return count;
}

bool isChineseTarget(const QString& target)
{
    // For example "ZH_tw" becomes "zh-tw" and is accepted, while "zh-hant" or "zh-hk" is not, so
    // translations into those targets are never refused.
    const QString normalized = target.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    return normalized == QLatin1String("zh") || normalized == QLatin1String("zh-cn") ||
           normalized == QLatin1String("zh-tw");
}

// One sentence of the (cleaned) translation reads as Japanese or Korean.
bool partRejected(QStringView rawPart)
{
    const QStringView part = trimmedPart(rawPart);
    if (part.isEmpty()) {
        return false;
    }
    const auto scripts = ChineseTranslationGuard::Scripts::of(part);
    const qsizetype kana = scripts.hiragana + scripts.katakana;
    // Fewer than two letters are counted as one, which avoids dividing by zero when a part has no
    // letters at all.
    const double letters = scripts.letters < 2 ? 1.0 : double(scripts.letters);
    // For example 4 hiragana and 2 katakana among 10 letters give 6/10 = 0.6 and count as possibly
    // Japanese, while 4 hiragana among 24 letters give about 0.17 and do not.
    const bool maybeJapanese = kana >= 4 && scripts.hiragana >= 2 && double(kana) / letters >= 0.25;
    const bool maybeKorean = scripts.hangul >= 4;
    // Every standalone phrase is hiragana only; without hiragana no equality test is needed, and
    // plain Chinese text never pays for normalisation.
    if (scripts.hiragana == 0 && !maybeKorean) {
        return false;
    }
    const QString normalized = nfc(part);
    if (standaloneJapanesePhrases().contains(normalized)) {
        return true;
    }
    if (maybeJapanese && containsAny(normalized, japanesePhrases())) {
        return true;
    }
    if (maybeKorean) {
        const double ratio = double(scripts.hangul) / letters;
        // For example 5 hangul among 8 letters (0.625) reject outright, while 5 among 15 (0.33)
        // reject only if a Korean phrase is also present.
        if (ratio >= 0.55 || (ratio >= 0.25 && containsAny(normalized, koreanPhrases()))) {
            return true;
        }
    }
    return false;
}

struct Range {
    qsizetype start;
    qsizetype length;
};

} // namespace

ChineseTranslationGuard::Scripts ChineseTranslationGuard::Scripts::of(QStringView text)
{
    Scripts scripts;
    forEachScalar(text, [&scripts](char32_t c) {
        // A code point counts toward at most one script, but the category check below runs
        // independently, so Han, kana and hangul letters are all included in `letters` too.
        if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x323AF)) {
            ++scripts.han;
        } else if (c >= 0x3041 && c <= 0x3096) {
            ++scripts.hiragana;
        } else if ((c >= 0x30A1 && c <= 0x30FA) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9D)) {
            ++scripts.katakana;
        } else if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7A3)) {
            ++scripts.hangul;
        }
        // Uses the code-point overload, so supplementary characters get their own category rather
        // than a surrogate's.
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            ++scripts.letters;
            break;
        default:
            break;
        }
    });
    return scripts;
}

QString ChineseTranslationGuard::excludingShortQuotedNames(const QString& text)
{
    QList<Range> ranges;
    for (const QuotationPattern& pattern : quotationPatterns()) {
        // Skips running the expression when its opening mark is absent, which is the common case.
        if (!text.contains(pattern.opening)) {
            continue;
        }
        auto matches = pattern.expression.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const qsizetype start = match.capturedStart();
            const qsizetype length = match.capturedLength();
            // Every quotation mark is one UTF-16 code unit.
            const QStringView inner = QStringView(text).sliced(start + 1, length - 2);
            const Scripts scripts = Scripts::of(inner);
            // A quotation is left in place when it reads like a quoted sentence rather than a
            // name: more than 24 code points, more than 12 kana or hangul, any sentence break, or
            // a Japanese predicate.
            if (scalarCount(inner) > 24 || scripts.hiragana + scripts.katakana + scripts.hangul > 12 ||
                std::any_of(inner.begin(), inner.end(), isSentenceBreak) ||
                containsAny(nfc(inner), japanesePredicates())) {
                continue;
            }
            ranges.append(Range{start, length});
        }
    }
    if (ranges.isEmpty()) {
        return text;
    }
    // Blanking replaces a range with a single space and shortens the string, so ranges are edited
    // from the highest start down, leaving the starts still to be edited valid; the stable sort
    // keeps ranges with equal starts in pattern order.
    std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start > b.start; });
    QString edited = text;
    for (const Range& range : ranges) {
        // Quotations of different kinds may overlap; one that an earlier blanking cut short is skipped.
        if (range.start + range.length <= edited.size()) {
            edited.replace(range.start, range.length, QLatin1Char(' '));
        }
    }
    const Scripts remaining = Scripts::of(edited);
    // The blanked text is used only when what remains has at least four Han and no kana or hangul
    // at all; otherwise the original is judged as it is, so blanking cannot hide Japanese or
    // Korean written outside the quotes.
    if (remaining.han >= 4 && remaining.hiragana == 0 && remaining.katakana == 0 && remaining.hangul == 0) {
        return edited;
    }
    return text;
}

bool ChineseTranslationGuard::rejects(const QString& target, const QString& text)
{
    if (!isChineseTarget(target) || text.isEmpty()) {
        return false;
    }
    const QString cleaned = excludingShortQuotedNames(text);
    qsizetype partStart = 0;
    // Runs to `i == size` so that a last part without a closing break is also judged; the break
    // character itself belongs to neither part.
    for (qsizetype i = 0; i <= cleaned.size(); ++i) {
        if (i == cleaned.size() || isSentenceBreak(cleaned[i])) {
            if (partRejected(QStringView(cleaned).sliced(partStart, i - partStart))) {
                return true;
            }
            partStart = i + 1;
        }
    }
    return false;
}

} // namespace vexa
