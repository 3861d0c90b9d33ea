#include "captions/ChineseTranslationGuard.h"

#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using vexa::ChineseTranslationGuard;
using Scripts = ChineseTranslationGuard::Scripts;

namespace {

QString fromScalar(char32_t scalar)
{
    return QString::fromUcs4(&scalar, 1);
}

// Canonical decomposition: voiced kana become the base kana followed by a combining voicing mark.
QString decomposed(const QString& text)
{
    return text.normalized(QString::NormalizationForm_D);
}

TEST(ChineseTranslationGuard, OnlyChineseTargetsAreEverRejected)
{
    const QString japanese = QStringLiteral("ありがとうございます");
    const struct {
        QString target;
        bool rejected;
    } cases[] = {
        {"zh", true},     {"zh-cn", true}, {"zh-tw", true}, {"ZH_CN", true}, {"Zh_Tw", true}, {"ZH", true},
        {"zh-hk", false}, {"ja", false},   {"ko", false},   {"en", false},   {"", false},     {"zh cn", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        EXPECT_EQ(ChineseTranslationGuard::rejects(c.target, japanese), c.rejected);
    }
    EXPECT_FALSE(ChineseTranslationGuard::rejects("ja", QStringLiteral("これはペンです")));
    EXPECT_FALSE(ChineseTranslationGuard::rejects("ko", QStringLiteral("안녕하세요")));
}

TEST(ChineseTranslationGuard, JudgesEachSentence)
{
    const struct {
        QString text;
        bool rejected;
    } cases[] = {
        {"", false},
        {"你好，世界。今天天气很好！", false},
        {"Hello, world.", false},
        // Standalone greetings, alone or beside empty parts and whitespace.
        {"ありがとうございます", true},
        {"ありがとうございます。", true},
        {"\u3000はい\u3000", true},
        {"他说：「はい」", false},
        {"いいえ！我不去", true},
        // Enough kana, enough of the letters, and a typical ending.
        {"これはペンです", true},
        {"こんにちは、世界", true},
        {"我们在这里。これはペンです。再见", true},
        // Kana without any of the listed phrases.
        {"ひらがなカタカナ", false},
        // Katakana only: fewer than two hiragana.
        {"コーヒー", false},
        {"我喜欢喝コーヒー", false},
        // Four kana among many Chinese letters: a quarter is not reached.
        {"我们今天在东京的车站看到了很多人在排队买票ですよね", false},
        // Quoted names are blanked when the rest is plainly Chinese.
        {"他说了一句「ありがとう」就走了", false},
        {"他说「ありがとう」", true},
        {"我很喜欢“となりのトトロ”这部电影", false},
        {"我很喜欢《となりのトトロ》这部电影", false},
        {"我很喜欢\"となりのトトロ\"这部电影", false},
        // A quotation that holds a predicate is no name, so the text is judged as it is.
        {"他说了一句「そうですね」就走了", true},
        // Korean: a clear majority, or a quarter together with a typical phrase.
        {"안녕하세요", true},
        {"我们 감사", false},
        {"我们一起去吃饭吧 감사하다", true},
        {"我们一起去吃饭吧 시작하다", false},
        {"我们一起去吃饭吧朋友们 시작하다", false},
        {"我们一起去吃饭吧朋友们 감사하다", true},
        {"오늘은", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ChineseTranslationGuard::rejects("zh", c.text), c.rejected);
    }
}

TEST(ChineseTranslationGuard, CanonicallyEquivalentKanaMatch)
{
    // Without normalisation the decomposed で (て + U+3099) would not contain "です".
    ASSERT_FALSE(decomposed("ほんとうですか").contains(QStringLiteral("です")));
    const QString cases[] = {
        decomposed("ほんとうですか"), decomposed("ありがとうございます"), decomposed("おはようございます。"),
        decomposed("そうでしょう"),   decomposed("これはペンです"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        ASSERT_NE(text, text.normalized(QString::NormalizationForm_C));
        EXPECT_TRUE(ChineseTranslationGuard::rejects("zh-cn", text));
    }
    // A decomposed predicate inside quotation marks still keeps the quotation from being blanked.
    EXPECT_TRUE(ChineseTranslationGuard::rejects("zh", decomposed("他说了一句「そうですね」就走了")));
    EXPECT_EQ(ChineseTranslationGuard::excludingShortQuotedNames(decomposed("他说了一句「そうですね」就走了")),
              decomposed("他说了一句「そうですね」就走了"));
}

TEST(ChineseTranslationGuard, CountsScriptsByScalarWithExactRangeEnds)
{
    const struct {
        char32_t scalar;
        Scripts expected;
    } cases[] = {
        {0x3400, {1, 0, 0, 0, 1}}, {0x4DBF, {1, 0, 0, 0, 1}},  {0x4E00, {1, 0, 0, 0, 1}},  {0x9FFF, {1, 0, 0, 0, 1}},
        {0xF900, {1, 0, 0, 0, 1}}, {0x20000, {1, 0, 0, 0, 1}}, {0x2FA1D, {1, 0, 0, 0, 1}}, {0x30000, {1, 0, 0, 0, 1}},
        {0x3041, {0, 1, 0, 0, 1}}, {0x3096, {0, 1, 0, 0, 1}},  {0x3097, {0, 0, 0, 0, 0}},  {0x309D, {0, 0, 0, 0, 1}},
        {0x3099, {0, 0, 0, 0, 1}}, {0x30A1, {0, 0, 1, 0, 1}},  {0x30FA, {0, 0, 1, 0, 1}},  {0x30FB, {0, 0, 0, 0, 0}},
        {0x30FC, {0, 0, 0, 0, 1}}, {0x31F0, {0, 0, 1, 0, 1}},  {0xFF66, {0, 0, 1, 0, 1}},  {0xFF9D, {0, 0, 1, 0, 1}},
        {0xFF9E, {0, 0, 0, 0, 1}}, {0x1100, {0, 0, 0, 1, 1}},  {0x11FF, {0, 0, 0, 1, 1}},  {0x3131, {0, 0, 0, 1, 1}},
        {0xAC00, {0, 0, 0, 1, 1}}, {0xD7A3, {0, 0, 0, 1, 1}},  {0xD7A4, {0, 0, 0, 0, 0}},  {U'a', {0, 0, 0, 0, 1}},
        {0x0301, {0, 0, 0, 0, 1}}, {U'1', {0, 0, 0, 0, 0}},    {0x3001, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << quint32(c.scalar));
        EXPECT_EQ(Scripts::of(fromScalar(c.scalar)), c.expected);
    }
    // The last Han range ends beyond what every Unicode table knows as letters: check the range alone.
    EXPECT_EQ(Scripts::of(fromScalar(0x323AF)).han, 1);
    EXPECT_EQ(Scripts::of(fromScalar(0x323B0)).han, 0);
    EXPECT_EQ(Scripts::of(QStringLiteral("これはペンです")), (Scripts{0, 5, 2, 0, 7}));
    EXPECT_EQ(Scripts::of(QStringLiteral("他说 안녕")), (Scripts{2, 0, 0, 2, 4}));
}

TEST(ChineseTranslationGuard, BlanksOnlyShortQuotedNamesInPlainlyChineseText)
{
    const QString longName = QStringLiteral("这是一个非常非常长的名字这是一个非常非常长的名字呀");
    ASSERT_EQ(longName.size(), 25);
    const QString nameOf24 = longName.left(24);
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {"他说了一句「ありがとう」就走了", "他说了一句 就走了"},
        {"“东京”和‘大阪’都去过了", " 和 都去过了"},
        {"我读过『ノルウェイの森』和《海辺のカフカ》两本书", "我读过 和 两本书"},
        {"他说「ありがとう」", "他说「ありがとう」"},
        {"他说了一句「本当です」就走了", "他说了一句「本当です」就走了"},
        {"他说了一句「你好。」就走了", "他说了一句「你好。」就走了"},
        {"他读了「" + nameOf24 + "」这本书", "他读了 这本书"},
        {"他读了「" + longName + "」这本书", "他读了「" + longName + "」这本书"},
        {"我们看「あいうえおかきくけこさしす」", "我们看「あいうえおかきくけこさしす」"},
        {"我们看「あいうえおかきくけこさし」吧", "我们看 吧"},
        {"没有引号的中文句子", "没有引号的中文句子"},
        {"“未闭合的引号", "“未闭合的引号"},
        // Two kinds of quotation overlap; the one an earlier blanking cut short is skipped.
        {"中文中文“「名”」", "中文中文“ "},
        // Both blanked, but too little Chinese is left: the text stays as it was.
        {"中文“「名字”」中文中文", "中文“「名字”」中文中文"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ChineseTranslationGuard::excludingShortQuotedNames(c.text), c.expected);
    }
}

TEST(ChineseTranslationGuard, IsSafeToCallFromSeveralThreads)
{
    const QStringList texts{"他说了一句「ありがとう」就走了", "これはペンです", "안녕하세요", "你好世界"};
    const std::vector<bool> expected{false, true, true, false};
    std::atomic<int> mismatches = 0;
    std::vector<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(QThread::create([&] {
            for (int round = 0; round < 200; ++round) {
                for (qsizetype i = 0; i < texts.size(); ++i) {
                    if (ChineseTranslationGuard::rejects("zh", texts[i]) != expected[std::size_t(i)]) {
                        ++mismatches;
                    }
                }
            }
        }));
        threads.back()->start();
    }
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
