// The update archive as the release host may serve it: validated in memory, and when the validation
// passes, unpacked for real. Whatever the archive holds, what is unpacked stays inside its folder,
// holds only folders and regular files, and can be removed again.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        UpdateArchive::validate(std::span<const std::uint8_t>(data, size));
    } catch (const UpdateFailure& failure) {
        VEXA_FUZZ_CHECK(failure.kind() == UpdateFailure::Kind::invalid);
        return 0;
    }

    static int counter = 0;
    const QString download = fuzz::scratchFolder() + QStringLiteral("/download-%1").arg(++counter);
    VEXA_FUZZ_CHECK(QDir().mkpath(download));
    fuzz::writeFile(download + QStringLiteral("/update.zip"),
                    QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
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
