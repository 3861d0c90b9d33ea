#pragma once

#include "app/StringTable.h"
#include "ui/TextLookup.h"

#include <QString>

#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace vexa::test {

// The application's own string tables, as the window hands them to every view.
inline TextLookup applicationTexts()
{
    return [](const QString& key, const QString& language) { return StringTable::shared().string(key, language); };
}

inline QString text(const QString& key, const QString& language = QStringLiteral("en"))
{
    return StringTable::shared().string(key, language);
}

} // namespace vexa::test
