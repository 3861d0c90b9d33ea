// The downloaded bundle's "Contents/Info.plist", which the installer reads before the bundle's
// signature has been checked. Input: the file's bytes. Whatever they hold, the reader either refuses
// them or gives string values that a property list written from them gives back unchanged (values
// that plain XML text can carry).
#include "FuzzSupport.h"

#include "update/BundleInfo.h"

#include <QMap>

namespace {

// Text that XML 1.0 can carry as it is: the reader normalises carriage returns and refuses other
// control characters, non-characters and lone surrogates wherever they come from.
bool plainXmlText(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || (c.unicode() < 0x20 && c != u'\t' && c != u'\n') || c.unicode() >= 0xFFFE) {
            return false;
        }
        if (c.isSurrogate()) {
            if (!c.isHighSurrogate() || i + 1 == text.size() || !text[i + 1].isLowSurrogate()) {
                return false;
            }
            if (QChar::surrogateToUcs4(c, text[i + 1]) % 0x10000 >= 0xFFFE) {
                return false;
            }
            ++i;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<vexa::BundleInfo> info =
        vexa::BundleInfo::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!info) {
        return 0;
    }
    // The keys the updater reads, and one that no bundle has.
    QMap<QString, QString> strings;
    for (const char* key : {"CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleExecutable", "x"}) {
        if (const std::optional<QString> value = info->string(QString::fromLatin1(key));
            value && plainXmlText(*value)) {
            strings.insert(QString::fromLatin1(key), *value);
        }
    }
    const std::optional<vexa::BundleInfo> again = vexa::BundleInfo::parse(vexa::BundleInfo::xml(strings));
    VEXA_FUZZ_CHECK(again.has_value());
    for (auto it = strings.cbegin(); it != strings.cend(); ++it) {
        VEXA_FUZZ_CHECK(again->string(it.key()) == it.value());
    }
    return 0;
}
