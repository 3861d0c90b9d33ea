/*
 * Checks how UpdateArchive validates and unpacks update zip archives. Structure cases start from
 * ZipBuilder's minimal two-entry bundle, change one thing each, and assert whether validation
 * still accepts the result. The extraction tests write archives into a per-test temporary folder
 * and call UpdateArchive::extract, which unpacks into an "extracted" folder beside the archive.
 * They then check the resulting files, their modes, and that refused archives leave nothing
 * behind. Several cases compare against the system's zip and bsdtar tools. Folder modes are first
 * recorded as FolderMode values and only applied later by applyFolderModes.
 */
#include "update/UpdateArchive.h"
#include "update/LinuxUpdatePlatform.h"
#include "update/UpdateFailure.h"

#include "ZipBuilder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <system_error>

namespace vexa {
namespace {

using test::ZipBuilder;

// Views the array's bytes without copying them, so the span is only usable while the QByteArray it
// came from is alive.
std::span<const std::uint8_t> span(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// Maps validation to a bool; a refusal must be an UpdateFailure of kind invalid, and any other
// exception type escapes and fails the test.
bool valid(const QByteArray& archive)
{
    // Parent folders are created first because the test paths are nested several levels deep
    // inside fresh temporary folders.
    try {
        UpdateArchive::validate(span(archive));
        return true;
    } catch (const UpdateFailure& failure) {
        EXPECT_EQ(failure.kind(), UpdateFailure::Kind::invalid);
        return false;
    }
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Parent folders are created first because the test paths are nested several levels deep
    // inside fresh temporary folders.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_TRUE in a void helper returns only from this helper, so the calling test carries on
    // after a failed open.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

mode_t modeOf(const QString& path)
{
    // Zero-initialised so that a failed lstat yields mode 0 after the expectation records the
    // failure.
    struct stat info {};
    // lstat rather than stat, so a link reports its own mode instead of its target's.
    EXPECT_EQ(::lstat(path.toLocal8Bit().constData(), &info), 0) << path.toStdString();
    // Keeps the permission bits together with the set-user-ID, set-group-ID and sticky bits, and
    // drops the file type; 0100755 becomes 0755.
    return info.st_mode & 07777;
}

// Changes to a minimal bundle's archive, and whether the archive still passes.
using StructureCase = std::tuple<const char*, std::function<void(ZipBuilder&)>, bool>;

// Used both by StructureRules and by the bsdtar comparison. Entries 0 and 1 are Info.plist and the
// executable in minimalBundle's order, so the cases that index entries depend on that order.
std::vector<StructureCase> structureCases()
{
    return {
        {"minimal bundle", [](ZipBuilder&) {}, true},
        {"longest comment", [](ZipBuilder& z) { z.comment = QByteArray(65535, 'c'); }, true},
        {"comment hiding a record that does not reach the end",
         [](ZipBuilder& z) { z.comment = QByteArray("xxPK\x05\x06", 6) + QByteArray(16, '\0') + "tail"; }, true},
        {"comment length short of the end",
         [](ZipBuilder& z) {
             // Ten comment bytes against a declared five: the record's declared end stops five
             // bytes short of the archive's end.
             z.comment = "0123456789";
             z.commentLengthField = 5;
         },
         false},
        {"comment length past the end",
         [](ZipBuilder& z) {
             // Five comment bytes against a declared nine: the record claims four bytes beyond the
             // end of the archive.
             z.comment = "01234";
             z.commentLengthField = 9;
         },
         false},
        {"byte before the end record", [](ZipBuilder& z) { z.beforeEnd = "x"; }, false},
        {"zip64-style record before the end record",
         [](ZipBuilder& z) { z.beforeEnd = QByteArray("PK\x06\x06", 4) + QByteArray(52, '\0'); }, false},
        {"saturated entry count",
         [](ZipBuilder& z) {
             // 0xFFFF is the largest value the 16-bit count fields hold, and it is refused even
             // though both fields agree.
             z.totalEntries = 0xFFFF;
             z.entriesOnDisk = 0xFFFF;
         },
         false},
        {"entry counts differ", [](ZipBuilder& z) { z.entriesOnDisk = 1; }, false},
        {"fewer entries declared than present",
         [](ZipBuilder& z) {
             // Both counts agree at 1, while the directory actually holds two entries.
             z.entriesOnDisk = 1;
             z.totalEntries = 1;
         },
         false},
        {"more entries declared than present",
         [](ZipBuilder& z) {
             // Three entries are declared but only the bundle's two are present.
             z.entriesOnDisk = 3;
             z.totalEntries = 3;
         },
         false},
        {"symbolic link", [](ZipBuilder& z) { z.add("VexaSubtitle.app/Contents/link", "/etc/passwd", 0120777); },
         false},
        {"device node", [](ZipBuilder& z) { z.add("VexaSubtitle.app/Contents/dev", "", 0020644); }, false},
        {"fifo", [](ZipBuilder& z) { z.add("VexaSubtitle.app/Contents/fifo", "", 0010644); }, false},
        {"no type recorded", [](ZipBuilder& z) { z.add("VexaSubtitle.app/Contents/plain").externalAttributes = 0; },
         true},
        {"directory entry", [](ZipBuilder& z) { z.add("VexaSubtitle.app/Contents/Resources/", "", 040755); }, true},
        {"set-user-ID file", [](ZipBuilder& z) { z.add("VexaSubtitle.app/Contents/suid", "x", 0104755); }, true},
        {"encrypted", [](ZipBuilder& z) { z.entries[0].flags = 1; }, false},
        {"other flags", [](ZipBuilder& z) { z.entries[0].flags = 0x0800; }, true},
        {"disk number start", [](ZipBuilder& z) { z.entries[1].diskNumberStart = 1; }, false},
        {"parent piece", [](ZipBuilder& z) { z.add("VexaSubtitle.app/../evil"); }, false},
        {"parent piece at the end", [](ZipBuilder& z) { z.add("VexaSubtitle.app/Contents/.."); }, false},
        {"dot piece", [](ZipBuilder& z) { z.add("VexaSubtitle.app/./x"); }, false},
        {"empty piece", [](ZipBuilder& z) { z.add("VexaSubtitle.app//Contents/x"); }, true},
        {"lower-case prefix", [](ZipBuilder& z) { z.add("vexasubtitle.app/x"); }, false},
        {"other folder", [](ZipBuilder& z) { z.add("Other.app/x"); }, false},
        {"absolute", [](ZipBuilder& z) { z.add("/VexaSubtitle.app/x"); }, false},
        {"bare prefix without slash", [](ZipBuilder& z) { z.add("VexaSubtitle.app"); }, false},
        {"backslash", [](ZipBuilder& z) { z.add("VexaSubtitle.app/a\\..\\..\\x"); }, false},
        {"control character", [](ZipBuilder& z) { z.add("VexaSubtitle.app/a\nb"); }, false},
        {"not UTF-8", [](ZipBuilder& z) { z.add("VexaSubtitle.app/\xff\xfe"); }, false},
        {"overlong UTF-8 slash", [](ZipBuilder& z) { z.add("VexaSubtitle.app/..\xc0\xafx"); }, false},
        {"non-ASCII name", [](ZipBuilder& z) { z.add("VexaSubtitle.app/Contents/Resources/日本語.txt"); }, true},
        {"names differing in case",
         [](ZipBuilder& z) {
             // Names that differ only in case are refused, since they could land on one file on a
             // case-insensitive file system.
             z.add("VexaSubtitle.app/a");
             z.add("VexaSubtitle.app/A");
         },
         false},
        {"same name twice",
         [](ZipBuilder& z) {
             z.add("VexaSubtitle.app/a");
             z.add("VexaSubtitle.app/a");
         },
         false},
        {"required paths in other case",
         [](ZipBuilder& z) {
             // The required files are still found with their letters in another case, so that
             // check ignores case.
             z.entries[0].name = "VexaSubtitle.app/contents/INFO.plist";
             z.entries[1].name = "VexaSubtitle.app/CONTENTS/macos/vexasubtitle";
         },
         true},
        {"no Info.plist", [](ZipBuilder& z) { z.entries.erase(z.entries.begin()); }, false},
        {"no executable", [](ZipBuilder& z) { z.entries.pop_back(); }, false},
        {"no entries", [](ZipBuilder& z) { z.entries.clear(); }, false},
        {"local name differs",
         [](ZipBuilder& z) { z.entries[1].localName = "VexaSubtitle.app/Contents/MacOS/Evilsubtitle"; }, false},
        {"local name of other length", [](ZipBuilder& z) { z.entries[1].localName = "VexaSubtitle.app/x"; }, false},
        {"data overlapping the directory", [](ZipBuilder& z) { z.extraCompressedSize = 64; }, false},
        {"Unicode path equal to the name",
         [](ZipBuilder& z) {
             // The same Unicode path is placed in both headers and agrees with the name, so it
             // passes.
             z.entries[0].localExtra = ZipBuilder::unicodePath(z.entries[0].name, z.entries[0].name);
             z.entries[0].centralExtra = z.entries[0].localExtra;
         },
         true},
        {"local Unicode path naming another file",
         [](ZipBuilder& z) {
             // A local Unicode path that disagrees with the central name is refused.
             z.entries[1].localExtra = ZipBuilder::unicodePath(z.entries[1].name, "VexaSubtitle.app/Contents/x");
         },
         false},
        {"central Unicode path naming another file",
         [](ZipBuilder& z) {
             // A central Unicode path that disagrees with the name is refused in the same way.
             z.entries[1].centralExtra = ZipBuilder::unicodePath(z.entries[1].name, "VexaSubtitle.app/Contents/x");
         },
         false},
        {"Unicode path too short for its own fields",
         [](ZipBuilder& z) { z.entries[1].localExtra = QByteArray("\x75\x70\x03\x00\x01\x00\x00", 7); }, false},
        {"other extra records",
         [](ZipBuilder& z) {
             // Extra records of other kinds pass as long as each declared length fits inside the
             // field; the "ux" record here declares zero data bytes.
             z.entries[1].localExtra = QByteArray("UT\x05\x00\x03\x00\x00\x00\x00", 9);
             z.entries[1].centralExtra = QByteArray("ux\x00\x00", 4);
         },
         true},
        {"extra record running past its field",
         [](ZipBuilder& z) { z.entries[1].localExtra = QByteArray("UT\x09\x00\x03\x00\x00\x00\x00", 9); }, false},
    };
}

// Each case builds a fresh minimal bundle, so no change carries over into the next case.
TEST(UpdateArchive, StructureRules)
{
    for (const auto& [name, change, expected] : structureCases()) {
        ZipBuilder zip;
        zip.minimalBundle();
        change(zip);
        // The case name is printed on failure to say which entry of the table broke.
        EXPECT_EQ(valid(zip.build()), expected) << name;
    }
}

TEST(UpdateArchive, DamagedBytesAreRefused)
{
    const QByteArray good = ZipBuilder().minimalBundle().build();
    ASSERT_TRUE(valid(good));
    // An empty input is refused.
    EXPECT_FALSE(valid(QByteArray()));
    // Twenty-one bytes is one short of the 22 bytes a bare end record needs.
    EXPECT_FALSE(valid(QByteArray(21, '\0')));
    // Bytes with no record signature anywhere are refused.
    EXPECT_FALSE(valid(QByteArray(4096, 'x')));
    // Every truncation and every prefix cut of a good archive is refused, and none reads outside.
    for (qsizetype cut = 1; cut < good.size(); ++cut) {
        // Dropping bytes from the end cuts off the end record or the directory.
        EXPECT_FALSE(valid(good.left(good.size() - cut))) << "truncated by " << cut;
        // Dropping bytes from the front shifts every recorded offset out of place.
        EXPECT_FALSE(valid(good.mid(cut))) << "front cut by " << cut;
    }
    // A local header offset far outside the archive.
    QByteArray far = good;
    // The first central header; the local header offset sits 42 bytes into it, after the fixed
    // fields up to the external attributes.
    const qsizetype central = far.indexOf(QByteArray("PK\x01\x02", 4));
    // Sets that offset close to the 32-bit maximum, far beyond the archive's size.
    far.replace(central + 42, 4, QByteArray("\xf0\xff\xff\xff", 4));
    EXPECT_FALSE(valid(far));
    // A central directory offset of zero with the declared size unchanged.
    QByteArray moved = good;
    // With no comment, the last six bytes are the directory offset followed by the comment length,
    // so this zeroes the directory offset.
    moved.replace(moved.size() - 6, 4, QByteArray(4, '\0'));
    EXPECT_FALSE(valid(moved));
}

// The minimal bundle gives 2 entries, and the loop adds 29997 (i from 2 to 29998), making 29999 in
// all, which passes. One more entry makes 30000, which is refused.
TEST(UpdateArchive, EntryCountLimit)
{
    ZipBuilder zip;
    zip.minimalBundle();
    for (int i = 2; i < 29999; ++i) {
        zip.add("VexaSubtitle.app/Contents/Resources/f" + std::to_string(i), "");
    }
    EXPECT_TRUE(valid(zip.build()));
    zip.add("VexaSubtitle.app/Contents/Resources/one-more", "");
    EXPECT_FALSE(valid(zip.build()));
}

// Each test gets a new temporary folder, holding the archive and the "extracted" folder that
// extract creates next to it.
class UpdateArchiveExtraction : public ::testing::Test {
protected:
    QString zipPath() const { return dir.filePath(QStringLiteral("update.zip")); }
    QString extracted() const { return dir.filePath(QStringLiteral("extracted")); }

    QTemporaryDir dir;
};

// Uses the system zip tool, so entries are compressed rather than stored the way ZipBuilder writes
// them.
TEST_F(UpdateArchiveExtraction, UnpacksWhatTheSystemZipToolPacked)
{
    // A real archive with compressed entries, folders and permissions, packed by Info-ZIP.
    QTemporaryDir source;
    const QString bundle = source.filePath(QStringLiteral("VexaSubtitle.app"));
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), "<plist/>");
    writeFile(bundle + QStringLiteral("/Contents/MacOS/VexaSubtitle"), QByteArray(100000, 'x'));
    writeFile(bundle + QStringLiteral("/Contents/Resources/strings/en.xml"), "<strings/>");
    ::chmod((bundle + QStringLiteral("/Contents/MacOS/VexaSubtitle")).toLocal8Bit().constData(), 0755);
    ::chmod((bundle + QStringLiteral("/Contents/Resources/strings/en.xml")).toLocal8Bit().constData(), 0640);
    QProcess zip;
    zip.setWorkingDirectory(source.path());
    // -r recurses into the bundle, -q keeps the tool quiet, and -X leaves out extra file
    // attributes.
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"), zipPath(),
                                      QStringLiteral("VexaSubtitle.app")});
    // Waits up to the default timeout of 30 seconds.
    ASSERT_TRUE(zip.waitForFinished());
    ASSERT_EQ(zip.exitCode(), 0);

    const QString result = UpdateArchive::extract(zipPath());
    // The returned path is the bundle folder inside the extraction folder.
    EXPECT_EQ(result, extracted() + QStringLiteral("/VexaSubtitle.app"));
    // The extraction folder itself is created accessible to its owner only.
    EXPECT_EQ(modeOf(extracted()), 0700u);
    QFile executable(result + QStringLiteral("/Contents/MacOS/VexaSubtitle"));
    ASSERT_TRUE(executable.open(QIODevice::ReadOnly));
    EXPECT_EQ(executable.readAll(), QByteArray(100000, 'x'));
    // Modes set with chmod before packing come back unchanged.
    EXPECT_EQ(modeOf(executable.fileName()), 0755u);
    EXPECT_EQ(modeOf(result + QStringLiteral("/Contents/Resources/strings/en.xml")), 0640u);
}

// Every file below `root` with its bytes, by path relative to it.
std::map<QString, QByteArray> filesBelow(const QString& root)
{
    // Maps relative path to content so that two trees with different roots can be compared
    // directly.
    std::map<QString, QByteArray> files;
    // Hidden and System make dot files and special files count too; only files are listed, so
    // empty folders are not compared.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        files.emplace(QDir(root).relativeFilePath(file.fileName()), file.readAll());
    }
    return files;
}

// Another reader of the same archives, the system's bsdtar, on every archive the validation lets
// through: where it lists the same entries, the extraction unpacks the same files with the same bytes;
// where it reads the archive another way (an end record inside the comment that it takes for the real
// one), the extraction refuses it, so no entry the validation did not see is ever unpacked. The one
// archive that bsdtar lists (reading from the front) but the extraction cannot open is the one with the
// longest comment: the library's seeking reader looks for the end record in the last 16 KiB only.
TEST_F(UpdateArchiveExtraction, WhatPassesReadsTheSameInBsdtarOrIsRefused)
{
    // Counts the cases that both readers unpacked, to prove the comparison actually ran on real
    // cases.
    int same = 0;
    QStringList refusedAtUnpacking;
    for (const auto& [name, change, expected] : structureCases()) {
        QTemporaryDir caseDir;
        const QString zip = caseDir.filePath(QStringLiteral("update.zip"));
        ZipBuilder builder;
        builder.minimalBundle();
        change(builder);
        const QByteArray bytes = builder.build();
        // Only archives that pass validation matter here; refused ones never reach unpacking.
        if (!valid(bytes)) {
            continue;
        }
        writeFile(zip, bytes);
        QStringList names;
        // bsdtar's listing has to match these names exactly and in build order for the two readers
        // to count as alike.
        for (const ZipBuilder::Entry& entry : builder.entries) {
            names.append(QString::fromStdString(entry.name));
        }
        QProcess list;
        list.start(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), zip});
        // -1 waits without a timeout. A failure here usually means bsdtar is missing.
        ASSERT_TRUE(list.waitForFinished(-1)) << "bsdtar (scripts/install-deps installs it)";
        const bool listedAlike =
            list.exitCode() == 0 &&
            QString::fromUtf8(list.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts) == names;
        if (!listedAlike) {
            // When bsdtar sees different entries or fails, extract must throw rather than unpack
            // anything.
            EXPECT_THROW(UpdateArchive::extract(zip), UpdateFailure) << name << ": bsdtar reads it another way";
            continue;
        }
        QString ours;
        try {
            ours = UpdateArchive::extract(zip);
        } catch (const UpdateFailure&) {
            refusedAtUnpacking.append(QString::fromUtf8(name));
            continue;
        }
        ++same;
        const QString theirs = caseDir.filePath(QStringLiteral("bsdtar"));
        QDir().mkpath(theirs);
        QProcess unpack;
        // -C makes bsdtar unpack into its own folder next to ours.
        unpack.start(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), zip, QStringLiteral("-C"), theirs});
        ASSERT_TRUE(unpack.waitForFinished(-1));
        EXPECT_EQ(unpack.exitCode(), 0) << name << ": " << unpack.readAllStandardError().toStdString();
        // Both trees must hold the same files with the same bytes.
        EXPECT_EQ(filesBelow(ours), filesBelow(theirs + QStringLiteral("/VexaSubtitle.app"))) << name;
    }
    EXPECT_EQ(refusedAtUnpacking, QStringList{QStringLiteral("longest comment")});
    // Most of what passes is read alike; the comparison above is not idle.
    EXPECT_GE(same, 10);
}

// A set-user-ID and set-group-ID file (0106755) and a sticky folder (041777) both lose their
// special bits on unpacking.
TEST_F(UpdateArchiveExtraction, DropsSpecialPermissionBits)
{
    ZipBuilder zip;
    zip.minimalBundle();
    zip.add("VexaSubtitle.app/Contents/MacOS/tool", "x", 0106755);
    zip.add("VexaSubtitle.app/Contents/Shared/", "", 041777);
    writeFile(zipPath(), zip.build());
    const QString result = UpdateArchive::extract(zipPath());
    EXPECT_EQ(modeOf(result + QStringLiteral("/Contents/MacOS/tool")), 0755u);
    EXPECT_EQ(modeOf(result + QStringLiteral("/Contents/Shared")), 0777u);
    // The bundle's own executable keeps its plain 0755.
    EXPECT_EQ(modeOf(result + QStringLiteral("/Contents/MacOS/VexaSubtitle")), 0755u);
}

TEST_F(UpdateArchiveExtraction, RefusesBeforeUnpackingAnything)
{
    // An invalid archive: nothing is created.
    ZipBuilder zip;
    // The parent piece in the added entry makes validation refuse the archive before any write.
    zip.minimalBundle();
    zip.add("VexaSubtitle.app/../evil");
    writeFile(zipPath(), zip.build());
    EXPECT_THROW(UpdateArchive::extract(zipPath()), UpdateFailure);
    // Neither the extraction folder nor a file outside it exists after the refusal.
    EXPECT_FALSE(QFileInfo::exists(extracted()));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("evil"))));

    // An existing extraction folder: the folder error, and its content stays as it was.
    writeFile(zipPath(), ZipBuilder().minimalBundle().build());
    // Puts a file into an extraction folder that already exists, before the archive is unpacked.
    writeFile(extracted() + QStringLiteral("/keep"), "mine");
    // An existing folder is reported as a system error, not as an UpdateFailure.
    EXPECT_THROW(UpdateArchive::extract(zipPath()), std::system_error);
    // The existing folder is left exactly as it was.
    EXPECT_EQ(QDir(extracted()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("keep")});

    // A missing archive: the read error.
    EXPECT_THROW(UpdateArchive::extract(dir.filePath(QStringLiteral("missing.zip"))), std::system_error);
}

// The empty piece passes validation, so only the unpacking step can catch the clash.
TEST_F(UpdateArchiveExtraction, TwoSpellingsOfOnePathAreRefusedWhileUnpacking)
{
    // Both names pass the rules, but they land on the same file: the second must not overwrite the first.
    ZipBuilder zip;
    zip.minimalBundle();
    // "//" spells the same path as the executable that minimalBundle already added.
    zip.add("VexaSubtitle.app//Contents/MacOS/VexaSubtitle", "replaced", 0100755);
    const QByteArray bytes = zip.build();
    EXPECT_TRUE(valid(bytes));
    writeFile(zipPath(), bytes);
    // Unpacking refuses rather than letting the second entry overwrite the first.
    EXPECT_THROW(UpdateArchive::extract(zipPath()), UpdateFailure);
}

// Only the local headers carry the swapped Unicode paths. The central extra fields stay empty, so
// validation sees nothing wrong with them.
TEST_F(UpdateArchiveExtraction, EntriesAreNamedByTheirValidatedNamesOnly)
{
    // Each local header's Unicode path names the other entry: an unpacker that believes it writes
    // each file's data under the other's name.
    ZipBuilder zip;
    zip.minimalBundle();
    const std::string first = "VexaSubtitle.app/Contents/Resources/first";
    const std::string second = "VexaSubtitle.app/Contents/Resources/other";
    // add returns a reference to the new entry, so the extra field is set on that entry.
    zip.add(first, "first data").localExtra = ZipBuilder::unicodePath(first, second);
    zip.add(second, "other data").localExtra = ZipBuilder::unicodePath(second, first);
    writeFile(zipPath(), zip.build());
    // The swap is refused, and no extraction folder is left behind.
    EXPECT_THROW(UpdateArchive::extract(zipPath()), UpdateFailure);
    EXPECT_FALSE(QFileInfo::exists(extracted()));
}

// Folder modes, including ones that deny even the owner, are applied only after every file is
// written.
TEST_F(UpdateArchiveExtraction, FoldersStayOpenUntilTheirModesAreApplied)
{
    ZipBuilder zip;
    zip.minimalBundle();
    // An entry for the bundle root itself, with a read-only mode.
    zip.add("VexaSubtitle.app/", "", 040555);
    zip.add("VexaSubtitle.app/Contents/Resources/", "", 040500);
    zip.add("VexaSubtitle.app/Contents/Resources/notes.txt", "x", 0100444);
    // Mode 0 would block the owner from writing into this folder if it were applied during
    // unpacking.
    zip.add("VexaSubtitle.app/Contents/Resources/Sealed/", "", 040000);
    // Recorded under the plain path bundle + "/Contents/Shared", without the doubled slash.
    zip.add("VexaSubtitle.app//Contents/Shared/", "", 040750);
    writeFile(zipPath(), zip.build());

    // extract fills this with one record per folder entry; Contents has no entry of its own and so
    // is not recorded.
    std::vector<UpdateArchive::FolderMode> modes;
    const QString bundle = UpdateArchive::extract(zipPath(), &modes);
    const std::vector<std::pair<QString, mode_t>> recorded{
        {bundle, 0555},
        {bundle + QStringLiteral("/Contents/Resources"), 0500},
        {bundle + QStringLiteral("/Contents/Resources/Sealed"), 0},
        {bundle + QStringLiteral("/Contents/Shared"), 0750},
    };
    std::vector<std::pair<QString, mode_t>> seen;
    for (const UpdateArchive::FolderMode& folder : modes) {
        // The collected paths are compared without regard to order.
        seen.emplace_back(folder.path, static_cast<mode_t>(folder.mode));
    }
    EXPECT_THAT(seen, ::testing::UnorderedElementsAreArray(recorded));
    // Unpacked, but not yet trusted: every folder open for its owner, files as recorded.
    for (const auto& [folder, mode] : recorded) {
        // During unpacking each folder gets the owner's read, write and search bits added: 0500
        // becomes 0700, 0 becomes 0700, 0555 becomes 0755.
        EXPECT_EQ(modeOf(folder), mode | 0700) << folder.toStdString();
    }
    // Files already carry their recorded mode before the folder modes are applied.
    EXPECT_EQ(modeOf(bundle + QStringLiteral("/Contents/Resources/notes.txt")), 0444u);

    // After this each folder has exactly its recorded mode, even 0.
    UpdateArchive::applyFolderModes(modes);
    for (const auto& [folder, mode] : recorded) {
        EXPECT_EQ(modeOf(folder), mode) << folder.toStdString();
    }
    // removeTree has to delete the tree even though some folders now deny the owner writes.
    LinuxUpdatePlatform().removeTree(extracted());
    EXPECT_FALSE(QFileInfo::exists(extracted()));
}

// Uses the system zip tool to build a real zip64 archive.
TEST_F(UpdateArchiveExtraction, Zip64IsRefused)
{
    QTemporaryDir source;
    writeFile(source.filePath(QStringLiteral("VexaSubtitle.app/Contents/Info.plist")), "<plist/>");
    writeFile(source.filePath(QStringLiteral("VexaSubtitle.app/Contents/MacOS/VexaSubtitle")), "x");
    QProcess zip;
    zip.setWorkingDirectory(source.path());
    // -fz makes the tool write zip64 records even for tiny files.
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-fz"), zipPath(),
                                      QStringLiteral("VexaSubtitle.app")});
    ASSERT_TRUE(zip.waitForFinished());
    ASSERT_EQ(zip.exitCode(), 0);
    // The zip64 archive is refused, and no extraction folder is left behind.
    EXPECT_THROW(UpdateArchive::extract(zipPath()), UpdateFailure);
    EXPECT_FALSE(QFileInfo::exists(extracted()));
}

} // namespace
} // namespace vexa
