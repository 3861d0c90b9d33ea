#pragma once

#include <QString>

#include <functional>

namespace vexa {

// Turns a localization key into the text of a language. Views translate the keys the model publishes
// at display time with the model's current `language`; the application passes its string tables in.
using TextLookup = std::function<QString(const QString& key, const QString& language)>;

} // namespace vexa
