#pragma once

#include "support/LateBoundLibrary.h"

#include <archive.h>
#include <archive_entry.h>

namespace vexa {

// The archive library, bound when an update is first unpacked rather than at program start: with
// the compression libraries it brings, its loading and relocation would delay every start for what
// only an update needs. The members are the library's functions of the same names.
struct ArchiveLibrary {
    // The bound library; none when it is not installed or lacks a function. Thread-safe; loads once.
    static const ArchiveLibrary* get();

#define VEXA_ARCHIVE_FUNCTIONS(F)                                                                                      \
    F(archive_entry_filetype)                                                                                          \
    F(archive_entry_pathname)                                                                                          \
    F(archive_entry_perm)                                                                                              \
    F(archive_entry_set_pathname)                                                                                      \
    F(archive_entry_set_perm)                                                                                          \
    F(archive_error_string)                                                                                            \
    F(archive_read_data_block)                                                                                         \
    F(archive_read_free)                                                                                               \
    F(archive_read_new)                                                                                                \
    F(archive_read_next_header)                                                                                        \
    F(archive_read_open_fd)                                                                                            \
    F(archive_read_support_format_zip_seekable)                                                                        \
    F(archive_write_close)                                                                                             \
    F(archive_write_data_block)                                                                                        \
    F(archive_write_disk_new)                                                                                          \
    F(archive_write_disk_set_options)                                                                                  \
    F(archive_write_finish_entry)                                                                                      \
    F(archive_write_free)                                                                                              \
    F(archive_write_header)

    VEXA_ARCHIVE_FUNCTIONS(VEXA_LATE_BOUND_MEMBER)
};

} // namespace vexa
