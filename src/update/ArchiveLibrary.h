#pragma once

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
    F(entry_filetype)                                                                                                  \
    F(entry_pathname)                                                                                                  \
    F(entry_perm)                                                                                                      \
    F(entry_set_pathname)                                                                                              \
    F(entry_set_perm)                                                                                                  \
    F(error_string)                                                                                                    \
    F(read_data_block)                                                                                                 \
    F(read_free)                                                                                                       \
    F(read_new)                                                                                                        \
    F(read_next_header)                                                                                                \
    F(read_open_fd)                                                                                                    \
    F(read_support_format_zip_seekable)                                                                                \
    F(write_close)                                                                                                     \
    F(write_data_block)                                                                                                \
    F(write_disk_new)                                                                                                  \
    F(write_disk_set_options)                                                                                          \
    F(write_finish_entry)                                                                                              \
    F(write_free)                                                                                                      \
    F(write_header)

#define VEXA_ARCHIVE_MEMBER(name) decltype(&::archive_##name) archive_##name = nullptr;
    VEXA_ARCHIVE_FUNCTIONS(VEXA_ARCHIVE_MEMBER)
#undef VEXA_ARCHIVE_MEMBER
};

} // namespace vexa
