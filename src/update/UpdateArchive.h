#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vexa {

// The update archive's own structure, read before anything is unpacked: only a plain, self-consistent
// zip whose every entry lies inside one "VexaSubtitle.app" folder passes. Extraction then follows the
// same central directory the validation walked.
class UpdateArchive {
public:
    static constexpr std::int64_t maximumArchiveSize = 512'000'000;
    static constexpr std::uint16_t maximumEntries = 29'999;
    static constexpr std::uint32_t maximumEntrySize = 512'000'000;
    static constexpr std::uint64_t maximumTotalSize = 1'000'000'000;

    // A folder's permission bits as the archive records them.
    struct FolderMode {
        QString path;
        int mode = 0;
    };

    // `UpdateFailure::invalid` on any broken rule.
    static void validate(std::span<const std::uint8_t> archive);
    // Validates the archive (memory-mapped) and unpacks it into a new folder "extracted" beside it
    // (mode 0700; an existing folder is an error). Returns the path of "extracted/VexaSubtitle.app".
    // Files get their recorded modes; folders stay open for their owner (rwx added), so that whatever
    // turns out untrustworthy can be removed, and their recorded modes go to `folderModes`, for
    // `applyFolderModes` once the bundle has been verified.
    // Read and folder errors throw `std::system_error`; everything else `UpdateFailure::invalid`.
    static QString extract(const QString& zipPath, std::vector<FolderMode>* folderModes = nullptr);
    // Gives the folders their recorded modes, deepest first. Throws `std::system_error`.
    static void applyFolderModes(const std::vector<FolderMode>& folderModes);

private:
    // The validation; with `names`, also collects the entry names byte for byte as stored, in
    // central-directory order.
    static void walk(std::span<const std::uint8_t> archive, std::vector<std::string>* names);
};

} // namespace vexa
