/*
 * Validates a ZIP update archive from its raw bytes and only then unpacks it. walk reads the end
 * record and every central header. It requires one disk, a directory that exactly fills the space
 * before the end record, and only files or folders, none of them encrypted. Names must lie inside
 * VexaSubtitle.app and be unique regardless of case, local headers and extra fields must agree
 * with the central ones, and sizes must stay within limits. extract maps the file, runs walk to
 * collect the names, and has libarchive unpack through the same descriptor, checking that exactly
 * those entries were written. Folders stay open for their owner until applyFolderModes restores
 * their recorded modes.
 */
#include "update/UpdateArchive.h"

#include "update/ArchiveLibrary.h"
#include "support/FileDescriptor.h"
#include "update/UpdateFailure.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace vexa {
namespace {

// These are the standard ZIP record signatures for the end of central directory, a central header
// and a local header, compared as little-endian 32-bit values.
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t localSignature = 0x04034b50;
// Fixed sizes of the ZIP records. The end record's comment length is 16 bits, so the record starts
// at most 22 + 65535 bytes before the end of the file.
constexpr std::size_t endRecordSize = 22;
constexpr std::size_t longestComment = 65535;
constexpr std::size_t centralHeaderSize = 46;
constexpr std::size_t localHeaderSize = 30;
// The prefix is compared in the case given. The two required names are lower case because they are
// looked up among the lower-cased keys.
constexpr char bundlePrefix[] = "VexaSubtitle.app/";
constexpr std::string_view requiredInfo = "vexasubtitle.app/contents/info.plist";
constexpr std::string_view requiredExecutable = "vexasubtitle.app/contents/macos/vexasubtitle";

// Bounds-checked little-endian reads over the archive; every read outside it is an invalid archive.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint16_t u16(std::size_t at) const
    {
        require(at, 2);
        return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }
    std::uint32_t u32(std::size_t at) const
    {
        require(at, 4);
        return static_cast<std::uint32_t>(bytes_[at]) | static_cast<std::uint32_t>(bytes_[at + 1]) << 8 |
               static_cast<std::uint32_t>(bytes_[at + 2]) << 16 | static_cast<std::uint32_t>(bytes_[at + 3]) << 24;
    }
    std::span<const std::uint8_t> slice(std::size_t at, std::size_t size) const
    {
        require(at, size);
        return bytes_.subspan(at, size);
    }

private:
    void require(std::size_t at, std::size_t size) const
    {
        // Checking `at` first keeps size - at from wrapping; for example, a 4-byte read at size -
        // 3 fails here.
        if (at > bytes_.size() || size > bytes_.size() - at) {
            throw UpdateFailure::invalid("zip record reaches outside the archive");
        }
    }

    std::span<const std::uint8_t> bytes_;
};

std::size_t findEndRecord(const Reader& reader, std::size_t length)
{
    // Candidates run from length - 22 down to 65557 bytes before the end. A signature counts only
    // if its comment length makes the record end exactly at the end of the file. For example, a
    // 1000-byte archive with no comment accepts position 978.
    const std::size_t lowest = length > endRecordSize + longestComment ? length - endRecordSize - longestComment : 0;
    for (std::size_t position = length - endRecordSize + 1; position-- > lowest;) {
        if (reader.u32(position) == endSignature && position + endRecordSize + reader.u16(position + 20) == length) {
            return position;
        }
    }
    throw UpdateFailure::invalid("no end of central directory");
}

// The name rules: inside the bundle folder, no backslash, no control character, no "." or ".." piece.
// Returns the name in lower case (UTF-8), the key under which duplicates are found. Plain ASCII names,
// nearly all of them, are checked byte by byte; anything else is decoded and checked as text.
// Lower-case keys live here for the whole walk: ASCII keys in one buffer reserved up front (their
// length never changes), the rare others each in their own string.
struct NameKeys {
    // This buffer is reserved to the central directory's size before the walk, so appends never
    // reallocate and the string_views in `seen` stay valid. The ASCII names all lie inside the
    // directory, so together they fit.
    std::string ascii;
    // A deque keeps each string in place as more are added, so views into these strings stay valid
    // too.
    std::deque<std::string> other;
};

std::string_view checkedLowerName(std::span<const std::uint8_t> raw, NameKeys& keys)
{
    const bool ascii = std::all_of(raw.begin(), raw.end(), [](std::uint8_t byte) { return byte < 0x80; });
    if (!ascii) {
        // A non-ASCII name must be valid UTF-8. The checks then run on the decoded text, and the
        // key is its Unicode lower case.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        const QString name = decoder(QByteArrayView(raw.data(), static_cast<qsizetype>(raw.size())));
        if (decoder.hasError()) {
            throw UpdateFailure::invalid("entry name is not UTF-8");
        }
        if (!name.startsWith(QLatin1String(bundlePrefix)) || name.contains(QLatin1Char('\\'))) {
            throw UpdateFailure::invalid("entry outside the bundle folder");
        }
        for (QChar c : name) {
            if (c.unicode() < 0x20) {
                throw UpdateFailure::invalid("control character in an entry name");
            }
        }
        // Empty pieces, such as those from a trailing or doubled slash, are skipped; only "." and
        // ".." are refused.
        for (const QString& piece : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (piece == QLatin1String(".") || piece == QLatin1String("..")) {
                throw UpdateFailure::invalid("dot piece in an entry name");
            }
        }
        return keys.other.emplace_back(name.toLower().toStdString());
    }
    const std::string_view name(reinterpret_cast<const char*>(raw.data()), raw.size());
    if (!name.starts_with(bundlePrefix)) {
        throw UpdateFailure::invalid("entry outside the bundle folder");
    }
    // The name is copied into the shared buffer and lowered in place, with only A to Z changing.
    // For example, "VexaSubtitle.app/Contents/Info.plist" becomes requiredInfo.
    const std::size_t start = keys.ascii.size();
    keys.ascii.append(name);
    char* lower = keys.ascii.data() + start;
    std::size_t pieceStart = 0;
    // The condition i == name.size() closes the last piece. A folder name ending in '/' gives an
    // empty last piece, which passes.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            const std::string_view piece = name.substr(pieceStart, i - pieceStart);
            if (piece == "." || piece == "..") {
                throw UpdateFailure::invalid("dot piece in an entry name");
            }
            pieceStart = i + 1;
            continue;
        }
        const char c = name[i];
        if (c == '\\' || static_cast<std::uint8_t>(c) < 0x20) {
            throw UpdateFailure::invalid("backslash or control character in an entry name");
        }
        if (c >= 'A' && c <= 'Z') {
            lower[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
    return std::string_view(lower, name.size());
}

// An extra field is a sequence of records (id, size, data). Unpackers take an entry's name from an
// Info-ZIP Unicode path record (0x7075: version, CRC-32 of the header name, the name) over the header's
// own, so such a record must name exactly the validated entry; a record running past its field cannot
// be read the same way by everyone and is refused too.
void checkExtraField(const Reader& reader, std::size_t at, std::size_t length, std::span<const std::uint8_t> name)
{
    constexpr std::uint16_t unicodePath = 0x7075;
    constexpr std::size_t unicodePathPrefix = 5;
    std::size_t offset = 0;
    // Each record needs a 4-byte header, so up to 3 bytes left after the last record are not read.
    while (length - offset >= 4) {
        const std::uint16_t id = reader.u16(at + offset);
        const std::uint16_t size = reader.u16(at + offset + 2);
        offset += 4;
        // offset never passes length, so length - offset cannot wrap.
        if (size > length - offset) {
            throw UpdateFailure::invalid("extra field record runs past its field");
        }
        if (id == unicodePath) {
            const std::span<const std::uint8_t> record = reader.slice(at + offset, size);
            // The first 5 bytes of the record (version and CRC-32) are not compared. The rest must
            // equal the raw name byte for byte.
            if (size < unicodePathPrefix ||
                !std::equal(record.begin() + unicodePathPrefix, record.end(), name.begin(), name.end())) {
                throw UpdateFailure::invalid("Unicode path differs from the entry name");
            }
        }
        offset += size;
    }
}

// Deleter for the mapping made in extract; it carries the mapped length that munmap needs.
struct Unmap {
    std::size_t size;
    void operator()(void* address) const { ::munmap(address, size); }
};

struct ArchiveReadFree {
    // Only a reader that exists is freed, and one exists only where the library was bound.
    void operator()(archive* a) const { ArchiveLibrary::get()->archive_read_free(a); }
};
struct ArchiveWriteFree {
    void operator()(archive* a) const { ArchiveLibrary::get()->archive_write_free(a); }
};

// Reads through the descriptor that was validated, so the file cannot be swapped in between.
void extractEntries(int fd, const QString& folder, const std::vector<std::string>& names,
                    std::vector<UpdateArchive::FolderMode>& folderModes)
{
    const ArchiveLibrary* library = ArchiveLibrary::get();
    if (!library) {
        throw UpdateFailure::installation("unpacking: the archive library is not installed");
    }
    // Holds each validated raw name once. Erasing a name returns 1 only the first time, so an
    // unknown or repeated entry fails.
    std::unordered_set<std::string> expected(names.begin(), names.end());
    std::unique_ptr<archive, ArchiveReadFree> reader(library->archive_read_new());
    std::unique_ptr<archive, ArchiveWriteFree> writer(library->archive_write_disk_new());
    if (!reader || !writer) {
        throw std::bad_alloc();
    }
    // The seekable reader walks the central directory, the same one the validation checked, instead
    // of trusting local headers in file order.
    library->archive_read_support_format_zip_seekable(reader.get());
    // Entry names are relative (validated) and get our absolute folder in front, so the absolute-path
    // guard cannot be used; ".." and links on the way stay refused.
    library->archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                              ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                              ARCHIVE_EXTRACT_NO_OVERWRITE);
    // The offset is moved back to 0, so libarchive reads from the first byte of the descriptor
    // that was mapped and validated.
    if (::lseek(fd, 0, SEEK_SET) != 0 || library->archive_read_open_fd(reader.get(), fd, 1 << 16) != ARCHIVE_OK) {
        throw UpdateFailure::invalid(std::string("unpacking: ") + library->archive_error_string(reader.get()));
    }
    const std::string base = folder.toLocal8Bit().toStdString() + "/";
    std::size_t count = 0;
    archive_entry* entry = nullptr;
    int status;
    while ((status = library->archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* pathname = library->archive_entry_pathname(entry);
        // Every entry must be one the validation saw, and none may come twice.
        if (!pathname || expected.erase(pathname) != 1) {
            throw UpdateFailure::invalid("unpacking met an entry the validation did not");
        }
        const std::string name = pathname;
        const mode_t type = library->archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR) {
            throw UpdateFailure::invalid("unpacking met an entry that is neither file nor folder");
        }
        // The validated relative name is joined to the absolute folder:
        // "VexaSubtitle.app/Contents/Info.plist" under folder F becomes
        // F/VexaSubtitle.app/Contents/Info.plist.
        library->archive_entry_set_pathname(entry, (base + name).c_str());
        // Permissions are kept, set-user-ID, set-group-ID and sticky bits never. A folder stays open
        // for its owner until the bundle is trusted: a read-only folder from an unverified archive
        // would otherwise keep its files beyond every cleanup.
        const int mode = static_cast<int>(library->archive_entry_perm(entry) & 0777);
        // A folder's own mode is recorded for applyFolderModes, while the folder itself is written
        // with owner rwx added.
        if (type == AE_IFDIR) {
            folderModes.push_back(UpdateArchive::FolderMode{
                QDir::cleanPath(folder + QLatin1Char('/') + QString::fromStdString(name)), mode});
            library->archive_entry_set_perm(entry, static_cast<mode_t>(mode | 0700));
        } else {
            library->archive_entry_set_perm(entry, static_cast<mode_t>(mode));
        }
        if (library->archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            throw UpdateFailure::invalid(std::string("unpacking: ") + library->archive_error_string(writer.get()));
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int data;
        // The data loop must end with ARCHIVE_EOF. A warning or an error also ends it, and then
        // the entry fails below.
        while ((data = library->archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (library->archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                throw UpdateFailure::invalid(std::string("unpacking: ") + library->archive_error_string(writer.get()));
            }
        }
        if (data != ARCHIVE_EOF || library->archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            throw UpdateFailure::invalid("unpacking an entry failed");
        }
        ++count;
    }
    // After the last header, the writer must close cleanly. The count and the empty set together
    // show that every validated entry was written exactly once.
    if (status != ARCHIVE_EOF || library->archive_write_close(writer.get()) != ARCHIVE_OK || count != names.size() ||
        !expected.empty()) {
        throw UpdateFailure::invalid("unpacking did not give the validated entries");
    }
}

} // namespace

void UpdateArchive::validate(std::span<const std::uint8_t> archive)
{
    walk(archive, nullptr);
}

void UpdateArchive::walk(std::span<const std::uint8_t> archive, std::vector<std::string>* names)
{
    const std::size_t length = archive.size();
    // Below 22 bytes there is no room for an end record, and maximumArchiveSize bounds what is
    // mapped and scanned.
    if (length < endRecordSize || length > static_cast<std::size_t>(maximumArchiveSize)) {
        throw UpdateFailure::invalid("archive size out of range");
    }
    const Reader reader(archive);
    const std::size_t end = findEndRecord(reader, length);
    // End record layout: +4 is this disk and +6 the directory's disk (read together, both must be
    // 0), +8 and +10 are entry counts, +12 is the directory size, +16 the directory offset and +20
    // the comment length.
    const std::uint16_t entriesHere = reader.u16(end + 8);
    const std::uint16_t entries = reader.u16(end + 10);
    const std::uint32_t directorySize = reader.u32(end + 12);
    const std::uint32_t directoryOffset = reader.u32(end + 16);
    if (reader.u32(end + 4) != 0 || entriesHere != entries || entries < 1 || entries > maximumEntries ||
        std::uint64_t{directoryOffset} + directorySize != end) {
        throw UpdateFailure::invalid("end of central directory inconsistent");
    }

    if (names) {
        names->reserve(entries);
    }
    NameKeys keys;
    keys.ascii.reserve(directorySize);
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries);
    std::uint64_t total = 0;
    std::size_t at = directoryOffset;
    for (std::uint16_t index = 0; index < entries; ++index) {
        if (reader.u32(at) != centralSignature) {
            throw UpdateFailure::invalid("central header signature missing");
        }
        const std::uint16_t flags = reader.u16(at + 8);
        const std::uint32_t compressed = reader.u32(at + 20);
        const std::uint32_t uncompressed = reader.u32(at + 24);
        const std::uint16_t nameLength = reader.u16(at + 28);
        const std::uint16_t extraLength = reader.u16(at + 30);
        const std::uint16_t commentLength = reader.u16(at + 32);
        const std::uint16_t disk = reader.u16(at + 34);
        // The upper 16 bits of the external attributes hold a Unix mode. Its type bits must be 0
        // (none given), 0x4000 (folder) or 0x8000 (regular file), so links and devices are
        // refused.
        const std::uint32_t type = (reader.u32(at + 38) >> 16) & 0xF000;
        const std::uint32_t localOffset = reader.u32(at + 42);
        // The header length is 46 bytes plus three 16-bit lengths. It is compared with `end`
        // before the name is sliced.
        const std::size_t headerEnd = at + centralHeaderSize + nameLength + extraLength + commentLength;
        if ((flags & 1) != 0) {
            throw UpdateFailure::invalid("encrypted entry");
        }
        if (type != 0 && type != 0x4000 && type != 0x8000) {
            throw UpdateFailure::invalid("entry is neither file nor folder");
        }
        if (headerEnd > end || disk != 0) {
            throw UpdateFailure::invalid("central header out of place");
        }
        const std::span<const std::uint8_t> rawName = reader.slice(at + centralHeaderSize, nameLength);
        // Keys are lower case, so names that differ only in case count as duplicates.
        if (!seen.insert(checkedLowerName(rawName, keys)).second) {
            throw UpdateFailure::invalid("two entries with the same name");
        }
        // total is 64-bit, so even the largest entry count times 32-bit sizes cannot wrap it.
        total += uncompressed;
        if (uncompressed > maximumEntrySize || total > maximumTotalSize) {
            throw UpdateFailure::invalid("entry too large");
        }
        // The local header must start with its signature and repeat the central header's name
        // length and name bytes.
        if (reader.u32(localOffset) != localSignature || reader.u16(localOffset + 26) != nameLength) {
            throw UpdateFailure::invalid("local header does not match");
        }
        const std::span<const std::uint8_t> localName = reader.slice(localOffset + localHeaderSize, nameLength);
        if (!std::equal(localName.begin(), localName.end(), rawName.begin())) {
            throw UpdateFailure::invalid("local name differs from the central name");
        }
        const std::uint16_t localExtraLength = reader.u16(localOffset + 28);
        checkExtraField(reader, at + centralHeaderSize + nameLength, extraLength, rawName);
        checkExtraField(reader, localOffset + localHeaderSize + nameLength, localExtraLength, rawName);
        // The local entry's data span, computed in 64 bits, must end before the central directory
        // begins.
        const std::uint64_t dataEnd =
            std::uint64_t{localOffset} + localHeaderSize + nameLength + localExtraLength + compressed;
        if (dataEnd > directoryOffset) {
            throw UpdateFailure::invalid("entry data overlaps the central directory");
        }
        if (names) {
            // The raw name is kept in its original case, because extractEntries matches
            // libarchive's pathnames against it.
            names->emplace_back(reinterpret_cast<const char*>(rawName.data()), rawName.size());
        }
        at = headerEnd;
    }
    // The headers must use up the directory exactly, leaving no gap before the end record.
    if (at != end) {
        throw UpdateFailure::invalid("central directory does not fill its declared size");
    }
    // The two required paths are looked up by lower-case key, so any casing in the archive
    // satisfies them.
    if (!seen.contains(requiredInfo) || !seen.contains(requiredExecutable)) {
        throw UpdateFailure::invalid("bundle layout incomplete");
    }
}

QString UpdateArchive::extract(const QString& zipPath, std::vector<FolderMode>* folderModes)
{
    const QByteArray path = zipPath.toLocal8Bit();
    FileDescriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // fstat on the open descriptor gives the size of the same file that is then mapped and
    // unpacked.
    if (!file || ::fstat(file.get(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "open " + path.toStdString());
    }
    if (info.st_size < static_cast<off_t>(endRecordSize) || info.st_size > maximumArchiveSize) {
        throw UpdateFailure::invalid("archive size out of range");
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // The mapping is private and read-only. Unmap releases it on every exit, including a throw
    // from walk.
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (address == MAP_FAILED) {
        throw std::system_error(errno, std::generic_category(), "map " + path.toStdString());
    }
    std::unique_ptr<void, Unmap> mapping(address, Unmap{size});
    std::vector<std::string> names;
    walk(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(address), size), &names);

    const QString folder = QFileInfo(zipPath).absolutePath() + QStringLiteral("/extracted");
    const QByteArray nativeFolder = folder.toLocal8Bit();
    // mkdir fails if the folder already exists. chmod then sets 0700 exactly, because mkdir's mode
    // is reduced by the umask.
    if (::mkdir(nativeFolder.constData(), 0700) != 0 || ::chmod(nativeFolder.constData(), 0700) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkdir " + folder.toStdString());
    }
    std::vector<FolderMode> modes;
    extractEntries(file.get(), folder, names, modes);
    // The modes are handed out only when asked for; otherwise the folders keep their owner-open
    // modes.
    if (folderModes) {
        *folderModes = std::move(modes);
    }
    // Returns the bundle folder inside the extraction folder, which the validated name prefix
    // guarantees.
    return folder + QStringLiteral("/VexaSubtitle.app");
}

void UpdateArchive::applyFolderModes(const std::vector<FolderMode>& folderModes)
{
    // A path sorts after every one of its ancestors (they are its prefixes), so descending order
    // reaches each folder while everything above it is still open.
    std::vector<FolderMode> deepestFirst = folderModes;
    std::sort(deepestFirst.begin(), deepestFirst.end(),
              [](const FolderMode& a, const FolderMode& b) { return a.path > b.path; });
    for (const FolderMode& folder : deepestFirst) {
        const QByteArray path = folder.path.toLocal8Bit();
        // O_NOFOLLOW makes a link in place of a recorded folder fail, and the mode is applied
        // through that descriptor. Any failure throws with the path.
        const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::fchmod(fd.get(), static_cast<mode_t>(folder.mode & 0777)) != 0) {
            throw std::system_error(errno, std::generic_category(), "chmod " + path.toStdString());
        }
    }
}

} // namespace vexa
