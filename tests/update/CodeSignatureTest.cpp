/*
 * Tests CodeSignature::verify on app bundles that TestBundle writes and signs with identities from
 * TestCertificates. A good bundle yields its team, identifier and version. Any later change to
 * files, modes, links, the sealed record or the signature makes verify throw UpdateFailure of kind
 * signature. Only a code-signing leaf that carries a team and is issued by a given anchor can
 * sign, and CertificateTime::ignored forgives only its dates. The fixture shares one root and one
 * signer across the suite and gives each test a fresh temporary folder. CodeResources::parse is
 * also held to modes that are plain permission bits.
 */
#include "update/CodeSignature.h"
#include "update/CodeResources.h"
#include "update/UpdateFailure.h"

#include "TestBundle.h"
#include "TestCertificates.h"

#include "vexa/BuildSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace vexa {
namespace {

using test::TestBundle;
using test::TestCertificates;

class CodeSignatureTest : public ::testing::Test {
public:
    // Runs once before the suite. The signer is a leaf with default options issued by root, and
    // every TEST_F shares both.
    static void SetUpTestSuite()
    {
        root = new TestCertificates::Identity(TestCertificates::authority());
        signer = new TestCertificates::Identity(TestCertificates::leaf(*root, {}));
    }
    static void TearDownTestSuite()
    {
        // Runs after the suite's last test and frees both identities.
        delete root;
        delete signer;
    }

    QString bundle() const { return dir.filePath(QStringLiteral("VexaSubtitle.app")); }
    QString inBundle(const QString& relative) const { return bundle() + QLatin1Char('/') + relative; }

    // Turns verify into a bool. An UpdateFailure of any kind other than signature still records a
    // test failure, and other exception types escape and fail the test.
    bool verifies(const QByteArray& anchors, CodeSignature::CertificateTime time = CodeSignature::CertificateTime::now)
    {
        try {
            CodeSignature::verify(bundle(), anchors, time);
            return true;
        } catch (const UpdateFailure& failure) {
            EXPECT_EQ(failure.kind(), UpdateFailure::Kind::signature);
            return false;
        }
    }

    static inline TestCertificates::Identity* root = nullptr;
    static inline TestCertificates::Identity* signer = nullptr;
    // Each test gets its own folder, removed when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(CodeSignatureTest, ValidBundleNamesItsTeamIdentifierAndVersion)
{
    TestBundle::Options options;
    options.version = QStringLiteral("2.3.4");
    TestBundle::createSigned(bundle(), *signer, options);
    const CodeSignature::Information info = CodeSignature::verify(bundle(), root->certificatePem);
    EXPECT_EQ(info.teamIdentifier, QStringLiteral("VEXATEAM01"));
    EXPECT_EQ(info.identifier, QString::fromUtf8(build::appIdentifier));
    EXPECT_EQ(info.version, QStringLiteral("2.3.4"));
    // Another anchor among several does no harm.
    EXPECT_TRUE(
        verifies(TestCertificates::authority(QStringLiteral("Other Root")).certificatePem + root->certificatePem));
}

TEST_F(CodeSignatureTest, ChangesToTheBundleBreakTheSeal)
{
    // Each case pairs a name with a change that is applied to a freshly signed, verified bundle.
    const std::vector<std::pair<const char*, std::function<void(CodeSignatureTest&)>>> cases{
        {"file removed",
         [](CodeSignatureTest& t) { QFile::remove(t.inBundle(QStringLiteral("Contents/Resources/notes.txt"))); }},
        {"file added",
         [](CodeSignatureTest& t) { TestBundle::writeFile(t.inBundle(QStringLiteral("Contents/extra")), "x"); }},
        {"file added to the signature folder",
         [](CodeSignatureTest& t) {
             // The signature folder is not exempt either, so an extra file inside it also breaks
             // the seal.
             TestBundle::writeFile(t.inBundle(QStringLiteral("Contents/_CodeSignature/x")), "x");
         }},
        {"empty folder added",
         [](CodeSignatureTest& t) { QDir().mkpath(t.inBundle(QStringLiteral("Contents/Plugins"))); }},
        {"file changed",
         [](CodeSignatureTest& t) {
             TestBundle::writeFile(t.inBundle(QStringLiteral("Contents/MacOS/VexaSubtitle")), "#!/bin/sh\nexit 1\n",
                                   0755);
         }},
        {"mode changed",
         [](CodeSignatureTest& t) {
             ::chmod(t.inBundle(QStringLiteral("Contents/Resources/notes.txt")).toLocal8Bit().constData(), 0755);
         }},
        {"file replaced by a link",
         [](CodeSignatureTest& t) {
             // The file moves to the bundle's top folder, and "../../notes.txt" resolved from
             // Contents/Resources points back to it. The content reached through the link is
             // unchanged, so only the change of entry type can fail it.
             const QString notes = t.inBundle(QStringLiteral("Contents/Resources/notes.txt"));
             QFile::rename(notes, t.inBundle(QStringLiteral("notes.txt")));
             ::symlink("../../notes.txt", notes.toLocal8Bit().constData());
         }},
        {"link added",
         [](CodeSignatureTest& t) {
             ::symlink("/etc/passwd", t.inBundle(QStringLiteral("Contents/link")).toLocal8Bit().constData());
         }},
        {"sealed record edited",
         [](CodeSignatureTest& t) {
             // "1.0.0" and "9.0.0" have the same length, so writing the bytes back over the file
             // from offset 0 leaves no stale tail.
             QFile file(t.inBundle(QLatin1String(CodeResources::resourcesPath)));
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             QByteArray bytes = file.readAll();
             bytes.replace("1.0.0", "9.0.0");
             file.seek(0);
             file.write(bytes);
         }},
        {"signature missing",
         [](CodeSignatureTest& t) { QFile::remove(t.inBundle(QLatin1String(CodeResources::signaturePath))); }},
        {"signature truncated",
         [](CodeSignatureTest& t) {
             ::truncate(t.inBundle(QLatin1String(CodeResources::signaturePath)).toLocal8Bit().constData(), 100);
         }},
        {"sealed record missing",
         [](CodeSignatureTest& t) { QFile::remove(t.inBundle(QLatin1String(CodeResources::resourcesPath))); }},
    };
    for (const auto& [name, change] : cases) {
        // Removing and recreating the same path gives each case a fresh bundle. QTemporaryDir
        // keeps its path after remove().
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        TestBundle::createSigned(bundle(), *signer, {});
        // Verifying first shows that the later failure comes from the change, not from the bundle
        // itself.
        ASSERT_TRUE(verifies(root->certificatePem)) << name;
        change(*this);
        EXPECT_FALSE(verifies(root->certificatePem)) << name;
    }
}

// A sealed record's mode is the file's permission bits; any other number is a broken record, not a
// value to convert.
TEST(CodeResources, ModeMustBePermissionBits)
{
    // Puts the raw token given as mode for file "a" into the JSON unquoted, so numbers, strings,
    // booleans, null and arrays can all be tried.
    const auto record = [](const char* mode) {
        return QByteArray(R"({"identifier":"i","version":"1","folders":[],"files":{"a":{"sha256":"00","mode":)") +
               mode + "}}}";
    };
    // The mode is decimal JSON: 420 is 0644, and 4095 is 07777, the largest accepted value.
    for (const auto& [mode, bits] : {std::pair{"0", 0}, {"420", 0644}, {"4095", 07777}}) {
        EXPECT_EQ(CodeResources::parse(record(mode)).files.at(QStringLiteral("a")).mode, bits) << mode;
    }
    // "4096" is one above 07777, and "4.2e2" equals 420 in value but is written as a float.
    // "18446744073709551615" is 2^64-1, so a wrapped conversion is refused too.
    for (const char* mode : {"4e93", "-4e93", "420.5", "4.2e2", "-1", "4096", "18446744073709551615", "\"420\"", "true",
                             "null", "[420]"}) {
        try {
            CodeResources::parse(record(mode));
            ADD_FAILURE() << mode << " accepted";
        } catch (const UpdateFailure& failure) {
            EXPECT_EQ(failure.kind(), UpdateFailure::Kind::signature) << mode;
        }
    }
}

TEST_F(CodeSignatureTest, OnlyAValidCodeSigningLeafFromTheAnchorSigns)
{
    TestCertificates::LeafOptions expired;
    // Both bounds lie in the past, so this leaf's validity ended an hour ago. notYet starts an
    // hour from now.
    expired.notBefore = std::chrono::seconds(-7200);
    expired.notAfter = std::chrono::seconds(-3600);
    TestCertificates::LeafOptions notYet;
    notYet.notBefore = std::chrono::seconds(3600);
    TestCertificates::LeafOptions noTeam;
    noTeam.team.clear();
    TestCertificates::LeafOptions server;
    server.codeSigning = false;
    // A different authority with the same name. Only its key, not its name, could tie a leaf to
    // the anchor, so leaves it issues must fail.
    const TestCertificates::Identity stranger = TestCertificates::authority(QStringLiteral("Vexa Test Root"));
    // Whether the signer still identifies the bundle when the dates are not checked (as for the
    // installed copy): only the dates may be forgiven, never the chain, the team or the purpose.
    const std::vector<std::tuple<const char*, TestCertificates::Identity, bool>> signers{
        {"expired", TestCertificates::leaf(*root, expired), true},
        {"not yet valid", TestCertificates::leaf(*root, notYet), true},
        {"no team", TestCertificates::leaf(*root, noTeam), false},
        {"TLS server certificate", TestCertificates::leaf(*root, server), false},
        {"other root with the same name", TestCertificates::leaf(stranger, {}), false},
        {"the anchor itself", *root, false},
    };
    // With the current time every signer here fails. With dates ignored only the expired and
    // not-yet-valid leaves pass.
    for (const auto& [name, identity, identifiesWithoutDates] : signers) {
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        TestBundle::createSigned(bundle(), identity, {});
        EXPECT_FALSE(verifies(root->certificatePem)) << name;
        EXPECT_EQ(verifies(root->certificatePem, CodeSignature::CertificateTime::ignored), identifiesWithoutDates)
            << name;
    }
    // Without any anchor nothing verifies.
    dir.remove();
    ASSERT_TRUE(QDir().mkpath(dir.path()));
    TestBundle::createSigned(bundle(), *signer, {});
    // An empty anchor set and text that is not a certificate both fail. The same bundle then
    // verifies with the real anchor, which shows the failures came from the anchors.
    EXPECT_FALSE(verifies(QByteArray()));
    EXPECT_FALSE(verifies("not a certificate"));
    EXPECT_TRUE(verifies(root->certificatePem));
}

} // namespace
} // namespace vexa
