// The update archive as the release host may serve it: validated in memory, and when the validation
// passes, unpacked for real. Whatever the archive holds, what is unpacked stays inside its folder,
// holds only folders and regular files, and can be removed again.
//
// Input: the archive's bytes. Or, when the input starts with the line "entries", the entries of an
// archive that the target packs itself (stored, consistent headers and checksums), one a line:
// "MODE PATH" or "MODE PATH<tab>CONTENT", MODE in octal with its file type (100644, 40755, 120777);
// so that most such inputs pass the structure checks and exercise the rules on names, types and
// modes and the extraction.
#include "FuzzSupport.h"

#include "update/UpdateArchive.h"
#include "update/UpdateFailure.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <span>
#include <system_error>

#include <sys/stat.h>

namespace {

using namespace vexa;

void checkUnpacked(const QString& folder)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        VEXA_FUZZ_CHECK(path.startsWith(folder + QLatin1Char('/')));
        struct stat info {};
        VEXA_FUZZ_CHECK(::lstat(QFile::encodeName(path).constData(), &info) == 0);
        VEXA_FUZZ_CHECK(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode));
        VEXA_FUZZ_CHECK((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
    }
}

std::uint32_t crc32(const QByteArray& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void put(QByteArray& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out += char((value >> (8 * i)) & 0xFF);
    }
}

// A zip archive of stored entries, made by a Unix system (so that the modes count), as a release
// tool would pack the lines of a scripted input.
QByteArray packed(const std::vector<QByteArray>& lines)
{
    QByteArray local;
    QByteArray central;
    int count = 0;
    for (std::size_t i = 1; i < lines.size() && count < 64; ++i, ++count) {
        const qsizetype space = lines[i].indexOf(' ');
        const qsizetype tab = lines[i].indexOf('\t');
        bool ok = false;
        const std::uint32_t mode = lines[i].left(std::max<qsizetype>(space, 0)).toUInt(&ok, 8);
        const QByteArray name = lines[i].mid(space + 1, tab < 0 ? -1 : tab - space - 1).left(0xFFFF);
        const QByteArray content = tab < 0 ? QByteArray() : lines[i].mid(tab + 1);
        const std::uint32_t offset = std::uint32_t(local.size());
        for (QByteArray* header : {&local, &central}) {
            const bool isCentral = header == &central;
            put(*header, isCentral ? 0x02014b50 : 0x04034b50, 4);
            if (isCentral) {
                put(*header, (3 << 8) | 20, 2);
            }
            put(*header, 20, 2);
            put(*header, 0, 2); // flags
            put(*header, 0, 2); // stored
            put(*header, 0, 4); // time and date
            put(*header, crc32(content), 4);
            put(*header, std::uint32_t(content.size()), 4);
            put(*header, std::uint32_t(content.size()), 4);
            put(*header, std::uint32_t(name.size()), 2);
            put(*header, 0, 2); // extra field
            if (isCentral) {
                put(*header, 0, 2); // comment
                put(*header, 0, 2); // disk
                put(*header, 0, 2); // internal attributes
                put(*header, (ok ? mode : 0100644) << 16, 4);
                put(*header, offset, 4);
            }
            *header += name;
        }
        local += content;
    }
    QByteArray archive = local + central;
    put(archive, 0x06054b50, 4);
    put(archive, 0, 4); // disks
    put(archive, std::uint32_t(count), 2);
    put(archive, std::uint32_t(count), 2);
    put(archive, std::uint32_t(central.size()), 4);
    put(archive, std::uint32_t(local.size()), 4);
    put(archive, 0, 2);
    return archive;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize)
{
    QByteArray bytes(reinterpret_cast<const char*>(input), qsizetype(inputSize));
    if (bytes.startsWith("entries\n")) {
        bytes = packed(fuzz::lines(input, inputSize));
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const auto size = std::size_t(bytes.size());
    try {
        UpdateArchive::validate(std::span<const std::uint8_t>(data, size));
    } catch (const UpdateFailure& failure) {
        VEXA_FUZZ_CHECK(failure.kind() == UpdateFailure::Kind::invalid);
        return 0;
    }

    static int counter = 0;
    const QString download = fuzz::scratchFolder() + QStringLiteral("/download-%1").arg(++counter);
    VEXA_FUZZ_CHECK(QDir().mkpath(download));
    fuzz::writeFile(download + QStringLiteral("/update.zip"), bytes);
    const QString extracted = download + QStringLiteral("/extracted");
    try {
        const QString bundle = UpdateArchive::extract(download + QStringLiteral("/update.zip"));
        VEXA_FUZZ_CHECK(bundle == extracted + QStringLiteral("/VexaSubtitle.app"));
        VEXA_FUZZ_CHECK(QFileInfo(bundle).isDir());
    } catch (const UpdateFailure& failure) {
        VEXA_FUZZ_CHECK(failure.kind() == UpdateFailure::Kind::invalid);
    } catch (const std::system_error&) {
    }
    if (QFileInfo::exists(extracted)) {
        checkUnpacked(extracted);
    }
    VEXA_FUZZ_CHECK(QDir(download).removeRecursively());
    VEXA_FUZZ_CHECK(!QFileInfo::exists(download));
    return 0;
}
