#include "app/StringTable.h"

#include <QFile>
#include <QXmlStreamReader>

#include <optional>

namespace vexa {

namespace {

const QString englishLanguage = QStringLiteral("en");
const QString stringElement = QStringLiteral("string");
const QString nameAttribute = QStringLiteral("name");

void readFile(const QString& path, StringTable::Table& current)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        StringTable::read(file, current);
}

} // namespace

// Event by event. The text of an element is every run of character data inside it — nested elements
// included, entities decoded, white space kept — but not CDATA sections. Entries finished before a
// parse error stay in current: a broken file costs only the texts after the break.
void StringTable::read(QIODevice& device, Table& current)
{
    QXmlStreamReader reader(&device);
    std::optional<QString> key;
    QString value;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (reader.qualifiedName() == stringElement) {
                const QXmlStreamAttributes attributes = reader.attributes();
                key = attributes.hasAttribute(nameAttribute)
                          ? std::optional<QString>(attributes.value(nameAttribute).toString())
                          : std::nullopt;
                value.clear();
            }
            break;
        case QXmlStreamReader::Characters:
            if (key && !reader.isCDATA())
                value += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (reader.qualifiedName() == stringElement) {
                if (key)
                    current.insert(*key, value);
                key.reset();
            }
            break;
        default:
            break;
        }
    }
}

const StringTable& StringTable::shared()
{
    // Never destroyed: lookups may still happen while other statics are torn down at exit.
    static const StringTable* const instance = new StringTable(QStringLiteral(":/strings"));
    return *instance;
}

StringTable::StringTable(const QString& directory)
{
    for (QStringView language : languages) {
        Table current;
        for (QStringView suffix : fileSuffixes)
            readFile(directory + u'/' + language.toString() + suffix.toString() + QStringLiteral(".xml"), current);
        tables_.insert(language.toString(), current);
    }
}

QString StringTable::string(const QString& key, const QString& language) const
{
    const auto table = tables_.constFind(language);
    if (table != tables_.cend()) {
        const auto text = table->constFind(key);
        if (text != table->cend())
            return *text;
    }
    const auto english = tables_.constFind(englishLanguage);
    if (english != tables_.cend()) {
        const auto text = english->constFind(key);
        if (text != english->cend())
            return *text;
    }
    return key;
}

} // namespace vexa
