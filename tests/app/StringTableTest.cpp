/*
 * Tests of StringTable, which reads per-language XML string files from a folder and answers
 * lookups by key and language. StringFiles writes files named after a language, optionally with a
 * suffix, into a temporary folder, and load() then builds a table from that folder. The tests
 * cover how the files of one language are merged and how lookups fall back to English and then to
 * the key. They also cover which XML content becomes text and what survives a file that breaks. A
 * final test checks the compiled-in shared table for completeness and matching placeholders in
 * every language of StringTable::languages.
 */
#include "app/StringTable.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vexa {
namespace {

// A folder of string files written per test.
class StringFiles {
public:
    // An invalid temporary folder is only reported here and the test keeps running; later writes
    // then fail their own checks.
    StringFiles() { EXPECT_TRUE(dir_.isValid()); }

    // Appends ".xml" to the name, so "zh-caption" is written as zh-caption.xml; tests call this
    // directly when they need malformed content.
    void write(const QString& name, const QByteArray& content)
    {
        QFile file(dir_.filePath(name + QStringLiteral(".xml")));
        // A fatal assertion in this void helper returns only from the helper, not from the calling
        // test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }

    // One file holding the given `string` elements under a root element.
    void writeStrings(const QString& name, const QByteArray& elements)
    {
        // Wraps the elements in an XML declaration and a resources root, so tests only supply the
        // string elements.
        write(name, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n" + elements + "\n</resources>\n");
    }

    // Each call builds a fresh table from the folder as it is at that moment, so every write must
    // come before the load.
    StringTable load() const { return StringTable(dir_.path()); }

private:
    QTemporaryDir dir_;
};

// Five files of "zh" all define "shared"; the caption file's value wins, while a key found in only
// one file is still kept.
TEST(StringTable, LaterFilesOfOneLanguageOverrideEarlierOnesKeyByKey)
{
    StringFiles files;
    files.writeStrings("zh", R"(<string name="shared">base</string><string name="baseOnly">from base</string>)");
    files.writeStrings("zh-permissions", R"(<string name="shared">permissions</string>)");
    files.writeStrings("zh-translation", R"(<string name="shared">translation</string>)");
    files.writeStrings("zh-scroll", R"(<string name="shared">scroll</string><string name="scrollOnly">s</string>)");
    files.writeStrings("zh-caption", R"(<string name="shared">caption</string>)");
    const StringTable table = files.load();

    EXPECT_EQ(table.string("shared", "zh"), "caption");
    EXPECT_EQ(table.string("baseOnly", "zh"), "from base");
    EXPECT_EQ(table.string("scrollOnly", "zh"), "s");
}

// There is no base "ja" file, yet the suffixed file alone gives "ja" a table of exactly one entry.
TEST(StringTable, MissingFilesOfALanguageAreSkipped)
{
    StringFiles files;
    files.writeStrings("ja-caption", R"(<string name="k">caption only</string>)");
    const StringTable table = files.load();

    EXPECT_EQ(table.string("k", "ja"), "caption only");
    EXPECT_EQ(table.table("ja").size(), 1);
}

// A lookup tries the requested language, then English, then returns the key itself.
TEST(StringTable, LookupFallsBackToEnglishThenToTheKey)
{
    StringFiles files;
    files.writeStrings("en", R"(<string name="both">English both</string><string name="onlyEn">English only</string>)");
    files.writeStrings("de", R"(<string name="both">Deutsch beide</string>)");
    files.writeStrings("de-caption", R"(<string name="onlyDe">nur Deutsch</string>)");
    const StringTable table = files.load();

    EXPECT_EQ(table.string("both", "de"), "Deutsch beide");
    EXPECT_EQ(table.string("onlyDe", "de"), "nur Deutsch");
    EXPECT_EQ(table.string("onlyEn", "de"), "English only");
    EXPECT_EQ(table.string("unknown_error_key", "de"), "unknown_error_key");
    // A key of another language is not a fallback: only English is.
    EXPECT_EQ(table.string("onlyDe", "fr"), "onlyDe");
    EXPECT_EQ(table.string("onlyDe", "en"), "onlyDe");
}

// "pt" is not one of StringTable::languages, so its table stays empty and every lookup behaves as
// if no language had been given.
TEST(StringTable, UnknownLanguageBehavesLikeAnEmptyTable)
{
    StringFiles files;
    files.writeStrings("en", R"(<string name="k">English</string>)");
    // Files of languages outside the eight are never read.
    files.writeStrings("pt", R"(<string name="k">Português</string>)");
    const StringTable table = files.load();

    EXPECT_EQ(table.string("k", "pt"), "English");
    EXPECT_EQ(table.string("k", ""), "English");
    EXPECT_EQ(table.string("other", "pt"), "other");
    EXPECT_TRUE(table.table("pt").isEmpty());
}

// With no files, or with no folder at all, every lookup returns its key and every table is empty.
TEST(StringTable, WithoutAnyFilesEveryLookupReturnsItsKey)
{
    StringFiles files;
    const StringTable table = files.load();
    for (QStringView language : StringTable::languages) {
        EXPECT_EQ(table.string("ready", language.toString()), "ready");
        EXPECT_TRUE(table.table(language.toString()).isEmpty());
    }

    const StringTable missingFolder(QDir(QDir::tempPath()).filePath("vexa-no-such-folder-for-strings"));
    EXPECT_EQ(missingFolder.string("close", "en"), "close");
}

// Each case shows what counts as an element's text: white space and line breaks are kept, entities
// and character references are decoded, and text of nested elements is appended, while CDATA
// sections and comments add nothing.
TEST(StringTable, ElementTextIsTheParsersCharacterData)
{
    struct Case {
        const char* what;
        QByteArray element;
        QString expected;
    };
    const Case cases[] = {
        {"white space kept", R"(<string name="k">  x  </string>)", "  x  "},
        {"only white space", R"(<string name="k">   </string>)", "   "},
        {"line breaks kept", "<string name=\"k\">\n  two\n  lines\n</string>", "\n  two\n  lines\n"},
        {"empty element", R"(<string name="k"></string>)", ""},
        {"self-closing element", R"(<string name="k"/>)", ""},
        {"predefined entities decoded", R"(<string name="k">a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;</string>)",
         "a & b <c> \"d\" 'e'"},
        {"character references decoded", R"(<string name="k">&#x4E2D;&#25991;</string>)", "中文"},
        {"nested elements' characters appended", R"(<string name="k">a<b>b<i>c</i></b>d</string>)", "abcd"},
        {"CDATA not read", R"(<string name="k">a<![CDATA[hidden & raw]]>b</string>)", "ab"},
        {"comments not read", R"(<string name="k">a<!-- note -->b</string>)", "ab"},
        {"placeholders untouched", R"(<string name="k">{0} of {1}</string>)", "{0} of {1}"},
    };
    // A fresh folder per case keeps the cases apart; contains() is checked first because a missing
    // key would also return "k", which would hide the difference between an empty element and an
    // absent one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StringFiles files;
        files.writeStrings("en", c.element);
        const StringTable table = files.load();
        ASSERT_TRUE(table.table("en").contains("k"));
        EXPECT_EQ(table.string("k", "en"), c.expected);
    }
}

// Only elements named exactly "string" that carry a name attribute define keys, so the two entries
// left are "kept" and the empty name.
TEST(StringTable, OnlyNamedStringElementsDefineKeys)
{
    StringFiles files;
    files.writeStrings("en", R"(
        <item name="item">not a string element</item>
        <string name="kept">kept</string>
        <strings name="plural">not a string element either</strings>
        <string name="">empty name</string>
        <string>no name</string>)");
    const StringTable table = files.load();

    const StringTable::Table en = table.table("en");
    EXPECT_EQ(en.value("kept"), "kept");
    EXPECT_FALSE(en.contains("item"));
    EXPECT_FALSE(en.contains("plural"));
    // An empty name is still a name; the element without one left nothing behind.
    EXPECT_EQ(en.value(""), "empty name");
    EXPECT_EQ(en.size(), 2);
}

// Result: "inner" maps to "b", and "outer" is missing, so the text "a" and "c" around the inner
// element is lost.
TEST(StringTable, AStringElementInsideAnotherEndsTheOuterOne)
{
    // Each end of a string element closes the key being read, so the inner element keeps its own text
    // and the outer one, whose key is gone by its end, defines nothing.
    StringFiles files;
    files.writeStrings("en", R"(<string name="outer">a<string name="inner">b</string>c</string>)");
    const StringTable table = files.load();

    const StringTable::Table en = table.table("en");
    EXPECT_EQ(en.value("inner"), "b");
    EXPECT_FALSE(en.contains("outer"));
    EXPECT_EQ(en.size(), 1);
}

// A parse error ends the reading of that file only: entries read before the error stay, and the
// other files of the same language still load.
TEST(StringTable, AFileThatBreaksPartWayKeepsTheEntriesReadBeforeIt)
{
    StringFiles files;
    // The third element's end tag does not match; the parser stops there.
    files.write("fr", R"(<resources>
        <string name="first">premier</string>
        <string name="second">deuxième</string>
        <string name="broken">cassé</strin>
        <string name="after">après</string>
    </resources>)");
    files.writeStrings("fr-caption", R"(<string name="caption">légende</string>)");
    // Garbage from the first byte: nothing to keep, and the other files are unharmed.
    files.write("es", "not xml at all");
    files.writeStrings("es-scroll", R"(<string name="scroll">desplazar</string>)");
    // An undeclared entity is an error as well.
    files.write("ko", R"(<resources><string name="ok">좋아요</string><string name="bad">&nbsp;</string></resources>)");
    const StringTable table = files.load();

    const StringTable::Table fr = table.table("fr");
    EXPECT_EQ(fr.value("first"), "premier");
    EXPECT_EQ(fr.value("second"), "deuxième");
    EXPECT_FALSE(fr.contains("broken"));
    EXPECT_FALSE(fr.contains("after"));
    EXPECT_EQ(fr.value("caption"), "légende");

    EXPECT_EQ(table.table("es").keys(), QStringList{"scroll"});
    EXPECT_EQ(table.table("ko").keys(), QStringList{"ok"});
}

// An entry is stored only when its end tag is reached; text delivered before the file ends is
// dropped, and text outside string elements in the next file is ignored.
TEST(StringTable, AnElementCutOffByTheEndOfAFileIsNotStored)
{
    StringFiles files;
    // The text of "open" has been delivered when the file ends, but its end tag never comes.
    files.write("de", R"(<resources><string name="closed">zu</string><string name="open">offen)");
    files.writeStrings("de-permissions", R"(text outside <string name="next">nächste</string>)");
    const StringTable table = files.load();

    const StringTable::Table de = table.table("de");
    EXPECT_EQ(de.value("closed"), "zu");
    EXPECT_FALSE(de.contains("open"));
    EXPECT_EQ(de.value("next"), "nächste");
}

// The keys that the models publish and the views look up. A key missing here would be shown to the
// user as its raw key.
const QStringList requiredKeys{
    // status line
    "ready", "connecting", "live", "stopping", "translation_degraded", "demo_status",
    // errors of the session model
    "device_failed", "connection_failed", "quota_exceeded", "session_expired", "account_unavailable",
    "subtitle_translation_mode_unavailable", "stop_failed", "login_required", "invalid_login", "export_failed",
    "no_history", "update_failed",
    // updater
    "update_current", "update_not_writable", "update_check_failed", "update_available", "update_versions",
    "update_restart_notice", "update_stop_first", "update_progress", "download_install",
    // window
    "app_name", "billing_title", "billing_notice", "cancel", "understood", "ux_open_permissions", "close",
    // caption workspace
    "exit_minimal_mode", "pin", "pinned", "settings", "logout", "microphone", "system", "both", "start", "stop",
    "hide_original", "show_original", "export", "resize_hint", "original", "welcome", "subtitle_scroll_to_bottom",
    "subtitle_waiting_translation", "text_smaller", "text_larger",
    // file types of the export
    "export_type_text", "export_type_srt", "export_type_vtt",
    // settings panel
    "logged_in_user", "remaining_quota", "membership_level", "plan_free", "plan_lite", "plan_plus", "plan_pro",
    "plan_max", "quota_minutes", "quota_total", "quota_loading", "window_opacity", "minimal_mode", "ui_language",
    "target_languages", "language_count", "subtitle_translation_mode_title", "subtitle_translation_mode_realtime",
    "subtitle_translation_mode_complete", "subtitle_translation_mode_realtime_help",
    "subtitle_translation_mode_complete_help", "microphone_device", "output_device", "default_device",
    "technical_details", "minimal_mode_help", "audio_help", "demo", "stop_demo", "check_updates", "checking_updates",
    // login screen
    "slogan", "username", "password", "signing_in", "login",
    // audio meter and check
    "audio_peak_value", "audio_peak_tooltip"};

// Collects the distinct {n} tokens of a text, so "{0} of {1}" gives {"{0}", "{1}"}; because it is
// a set, a translation may reorder or repeat placeholders without failing.
QSet<QString> placeholdersIn(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral(R"(\{\d+\})"));
    QSet<QString> found;
    for (auto it = placeholder.globalMatch(text); it.hasNext();)
        found.insert(it.next().captured());
    return found;
}

// Both calls to shared() must return the same instance; English must hold every required key.
TEST(StringTable, CompiledInTablesAreCompleteInEveryLanguage)
{
    const StringTable& table = StringTable::shared();
    EXPECT_EQ(&table, &StringTable::shared());

    const StringTable::Table en = table.table("en");
    for (const QString& key : requiredKeys)
        EXPECT_TRUE(en.contains(key)) << "English lacks " << key.toStdString();

    const QStringList englishKeys = en.keys();
    for (QStringView languageView : StringTable::languages) {
        const QString language = languageView.toString();
        SCOPED_TRACE(language.toStdString());
        const StringTable::Table texts = table.table(language);
        // Every language must hold each English key, with non-empty text, no surrounding white
        // space and the same placeholders as English.
        for (const QString& key : englishKeys) {
            ASSERT_TRUE(texts.contains(key)) << "missing " << key.toStdString();
            const QString text = texts.value(key);
            EXPECT_FALSE(text.trimmed().isEmpty()) << "empty " << key.toStdString();
            // Surrounding white space would come from a badly formatted file, never on purpose.
            EXPECT_EQ(text, text.trimmed()) << key.toStdString();
            EXPECT_EQ(placeholdersIn(text), placeholdersIn(en.value(key))) << "placeholders of " << key.toStdString();
        }
        // The reverse check: a language may not define keys that English lacks, so every table has
        // exactly the English key set.
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            EXPECT_TRUE(en.contains(it.key())) << "not in English: " << it.key().toStdString();
    }

    EXPECT_EQ(table.string("app_name", "en"), "VexaSubtitle");
    // An unknown language falls back to English, while the German "ready" must differ from the
    // English one, so German is not being served English text.
    EXPECT_EQ(table.string("ready", "xx"), table.string("ready", "en"));
    EXPECT_NE(table.string("ready", "de"), table.string("ready", "en"));
}

} // namespace
} // namespace vexa
