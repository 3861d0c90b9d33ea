// The Chinese translation guard on arbitrary UTF-8: the first line is the target language, the rest
// (line feeds included) the translated text.
#include "FuzzSupport.h"

#include "captions/ChineseTranslationGuard.h"

#include <QList>

namespace {

using vexa::ChineseTranslationGuard;

qsizetype scalars(const QString& text)
{
    return text.toUcs4().size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype lineEnd = input.indexOf('\n');
    const QString target = QString::fromUtf8(lineEnd < 0 ? input : input.left(lineEnd));
    const QString text = QString::fromUtf8(lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1));

    const ChineseTranslationGuard::Scripts scripts = ChineseTranslationGuard::Scripts::of(text);
    const qsizetype total = scalars(text);
    VEXA_FUZZ_CHECK(scripts.han >= 0 && scripts.hiragana >= 0 && scripts.katakana >= 0 && scripts.hangul >= 0);
    VEXA_FUZZ_CHECK(scripts.han + scripts.hiragana + scripts.katakana + scripts.hangul <= total);
    VEXA_FUZZ_CHECK(scripts.letters <= total);

    const bool refused = ChineseTranslationGuard::rejects(target, text);
    ChineseTranslationGuard::rejects(QStringLiteral("zh"), text);
    ChineseTranslationGuard::rejects(QStringLiteral("zh-TW"), text);
    // Only Chinese targets are ever refused.
    VEXA_FUZZ_CHECK(!ChineseTranslationGuard::rejects(QStringLiteral("ja"), text));
    const QString normalizedTarget = target.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (normalizedTarget != QStringLiteral("zh") && normalizedTarget != QStringLiteral("zh-cn") &&
        normalizedTarget != QStringLiteral("zh-tw")) {
        VEXA_FUZZ_CHECK(!refused);
    }

    // Blanking names only removes text: every scalar it keeps was in the text.
    const QString blanked = ChineseTranslationGuard::excludingShortQuotedNames(text);
    VEXA_FUZZ_CHECK(scalars(blanked) <= total);
    return 0;
}
