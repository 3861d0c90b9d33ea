# Install-time part of the installation, run once the prefix is final (`cmake --install --prefix`,
# DESTDIR, CPack): the `vexa-subtitle` link on the bin folder and the menu entry. Both name the
# bundle's executable by where it ends up, so the entry starts the application whether or not the
# prefix's bin folder is on the desktop session's PATH.
#
# Set by the install(CODE) before it: VEXA_APP_IDENTIFIER, VEXA_BUNDLE_DIR, VEXA_BIN_DIR (both relative to
# the prefix), VEXA_DESKTOP_TEMPLATE.

get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(root "$ENV{DESTDIR}${prefix}")

# A relative link: the bundle may be moved with its prefix (DESTDIR, package staging) and, being a
# link, it follows the bundle the self-updater swaps into place.
file(RELATIVE_PATH link_target "${prefix}/${VEXA_BIN_DIR}" "${prefix}/${VEXA_BUNDLE_DIR}/Contents/MacOS/VexaSubtitle")
set(launcher "${root}/${VEXA_BIN_DIR}/vexa-subtitle")
file(MAKE_DIRECTORY "${root}/${VEXA_BIN_DIR}")
file(REMOVE "${launcher}")
file(CREATE_LINK "${link_target}" "${launcher}" SYMBOLIC)
message(STATUS "Installing: ${launcher} -> ${link_target}")

# The desktop entry's Exec value is a command line: an argument with a reserved character is quoted,
# and inside quotes ", `, $ and \ are escaped with a backslash; a literal % is written twice. Every value
# is then a desktop-entry string, in which a backslash is written twice.
set(executable "${prefix}/${VEXA_BIN_DIR}/vexa-subtitle")
string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${executable}")
if(quoted STREQUAL executable AND NOT executable MATCHES "[ \t\n'<>~|&;*?#()]")
  set(exec "${executable}")
else()
  set(exec "\"${quoted}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" VEXA_DESKTOP_EXEC "${exec}")
string(REPLACE "\\" "\\\\" VEXA_DESKTOP_TRYEXEC "${executable}")
set(entry "${root}/share/applications/${VEXA_APP_IDENTIFIER}.desktop")
configure_file("${VEXA_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "Installing: ${entry}")

list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${launcher}" "${entry}")
