/*
 * Reads a bundle's property list with a size cap and parses it strictly: a plist root holding one
 * dict of alternating key and value elements, where string values are kept and other values are
 * recorded as present but not strings. `xml` writes the same shape that `parse` accepts, with keys
 * in sorted order. The two path helpers are inverses: `mainExecutable` appends the fixed
 * executable suffix to a bundle path, and `bundleOfExecutable` strips that suffix again and
 * requires a ".app" folder.
 */
#include "update/BundleInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace vexa {
namespace {

// Real property lists are a few kilobytes; anything much larger is not one of ours.
constexpr qint64 maximumInfoSize = 1 << 20;

} // namespace

std::optional<BundleInfo> BundleInfo::read(const QString& bundlePath)
{
    QFile file(bundlePath + QStringLiteral("/Contents/Info.plist"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumInfoSize) {
        return std::nullopt;
    }
    // Reading at most one byte over the cap means that a file which grows after the size check
    // still reaches `parse` oversized, and is refused there.
    return parse(file.read(maximumInfoSize + 1));
}

std::optional<BundleInfo> BundleInfo::parse(const QByteArray& xml)
{
    if (xml.size() > maximumInfoSize) {
        return std::nullopt;
    }
    QXmlStreamReader reader(xml);
    // `readNextStartElement` steps over the XML declaration and whitespace, so the first real
    // element must be the plist root.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("plist")) {
        return std::nullopt;
    }
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("dict")) {
        return std::nullopt;
    }
    BundleInfo info;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("key")) {
            return std::nullopt;
        }
        const QString key = reader.readElementText();
        // After the key's text, the next start element must be its value. A key that closes the
        // dict with no value, or a key that repeats, rejects the whole file.
        if (reader.hasError() || !reader.readNextStartElement() || info.values_.contains(key)) {
            return std::nullopt;
        }
        if (reader.name() == QLatin1String("string")) {
            info.values_.insert(key, reader.readElementText());
        } else {
            // The entry is still recorded so that a later duplicate of this key is caught.
            // Skipping the element keeps nested arrays or dicts from being read as keys.
            info.values_.insert(key, std::nullopt);
            reader.skipCurrentElement();
        }
    }
    // The dictionary must close properly and be the plist's only child.
    if (reader.hasError() || reader.name() != QLatin1String("dict") || reader.readNextStartElement()) {
        return std::nullopt;
    }
    // Draining the rest makes any XML error after the dictionary, such as a bad closing plist tag
    // or trailing content, reject the file.
    while (!reader.atEnd()) {
        reader.readNext();
    }
    if (reader.hasError()) {
        return std::nullopt;
    }
    return info;
}

QByteArray BundleInfo::xml(const QMap<QString, QString>& strings)
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("plist"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    writer.writeStartElement(QStringLiteral("dict"));
    // QMap iterates in key order, so the same strings always produce the same bytes.
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        writer.writeTextElement(QStringLiteral("key"), it.key());
        writer.writeTextElement(QStringLiteral("string"), it.value());
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return out;
}

QString BundleInfo::mainExecutable(const QString& bundlePath)
{
    return bundlePath + QStringLiteral("/Contents/MacOS/") + QLatin1String(executableName);
}

std::optional<QString> BundleInfo::bundleOfExecutable(const QString& executablePath)
{
    const QString suffix = QStringLiteral("/Contents/MacOS/") + QLatin1String(executableName);
    // Cleaning first lets a path such as "/A/X.app/Contents/MacOS/./name" still match the suffix
    // and yield "/A/X.app".
    const QString clean = QDir::cleanPath(executablePath);
    if (!clean.endsWith(suffix)) {
        return std::nullopt;
    }
    const QString bundle = clean.chopped(suffix.size());
    if (bundle.isEmpty() || !bundle.endsWith(QStringLiteral(".app"))) {
        return std::nullopt;
    }
    return bundle;
}

std::optional<QString> BundleInfo::string(const QString& key) const
{
    auto it = values_.find(key);
    // An absent key and a key whose value is not a string both give none.
    if (it == values_.end()) {
        return std::nullopt;
    }
    return *it;
}

} // namespace vexa
