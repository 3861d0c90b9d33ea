#pragma once

#include "ui/TextLookup.h"

#include <QString>
#include <QStringList>

namespace vexa {

// A looked-up text with its placeholders filled: every "{0}" becomes values[0], every "{1}" values[1].
// Plain text replacement in one pass over the text, so a value that itself contains "{1}" (a user name,
// release notes) is never replaced again.
inline QString localizedText(const TextLookup& lookup, const QString& key, const QString& language,
                             const QStringList& values = {})
{
    const QString text = lookup ? lookup(key, language) : key;
    QString result;
    result.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] == u'{' && at + 2 < text.size() && text[at + 2] == u'}' && text[at + 1].isDigit()) {
            const int index = text[at + 1].digitValue();
            if (index < values.size()) {
                result += values[index];
                at += 2;
                continue;
            }
        }
        result += text[at];
    }
    return result;
}

} // namespace vexa
