#pragma once

#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringView>

#include <array>

namespace vexa {

// The localized texts of the user interface. Models publish keys ("ready", "device_failed", …) and
// the views turn them into text at display time through this table, so a change of the interface
// language re-renders everything at once.
//
// Every language is loaded from up to six XML files — L, L-permissions, L-translation, L-scroll,
// L-caption and L-desktop, each "<name>.xml" — where a later file overrides an earlier one key by key and a missing
// file is skipped. Only `string` elements with a "name" attribute count; a file that breaks part-way
// keeps what was read before the break. Lookups fall back to English and then to the key itself, so
// a missing text shows up as its key instead of as nothing.
class StringTable {
public:
    using Table = QHash<QString, QString>;

    // The languages in the order they are loaded.
    static constexpr std::array<QStringView, 8> languages{u"zh", u"en", u"ja", u"ko", u"fr", u"de", u"es", u"ar"};
    // The file-name suffixes of one language, in the order they are read.
    static constexpr std::array<QStringView, 7> fileSuffixes{u"",        u"-permissions", u"-translation",
                                                             u"-scroll", u"-caption",     u"-desktop",
                                                             u"-journal"};

    // The application's tables, loaded from the compiled-in resources on first use and kept for the
    // life of the process. Main thread only, like every lookup.
    static const StringTable& shared();

    // Loads every language from "<directory>/<name>.xml" — a folder on disk or a resource prefix
    // such as ":/strings".
    explicit StringTable(const QString& directory);

    // The text for key in language; else the English text; else key itself.
    QString string(const QString& key, const QString& language) const;

    // All texts of one language; empty for a language that is not loaded.
    Table table(const QString& language) const { return tables_.value(language); }

    // Reads the `string` elements of one XML file into `current`, replacing texts of the same name.
    static void read(QIODevice& device, Table& current);

private:
    QHash<QString, Table> tables_;
};

} // namespace vexa
