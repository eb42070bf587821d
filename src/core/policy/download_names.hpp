#pragma once

// The name a download is saved under: made safe to save and to read, fitted to the file
// system's limit on names, numbered when it is taken, and, when a folder refuses it, made
// portable.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/url.hpp"

namespace pelmora {

inline constexpr std::string_view DEFAULT_DOWNLOAD_NAME = "descarga";
inline constexpr int MAX_DOWNLOAD_NUMBER = 999;

// name as a name to save a file under that shows what it is: well-formed UTF-8 (each invalid
// piece U+FFFD); every "/" and "\" (a separator here or wherever the file is copied to), control
// character (NUL included), bidirectional control (which could make "factura\u202Efdp.exe" read
// as "facturaexe.pdf") and line or paragraph separator put as "_"; and without leading dots,
// which would hide the file. Empty when nothing is left.
std::string safe_file_name(std::string_view name);

// The file name an address names: its last path segment percent-decoded byte by byte and made
// safe as above. Never empty ("descarga" instead), so it cannot name the folder itself or one
// above it, nor lead out of the folder it is saved in.
std::string file_name_from_url(const Url& url);

// The longest file name the file systems in use take, in bytes.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// name, shortened when needed so that any numbered form of it (up to " (999)") with
// part_suffix appended still fits in MAX_FILE_NAME_BYTES: the stem loses its end at a character
// boundary and the extension stays (unless the extension alone is too long to leave a stem).
std::string fit_download_name(std::string_view name, std::string_view part_suffix = {});

// name with the number n between its stem and its extension (from its last dot, unless that dot
// starts the name): "informe (2).pdf", "datos.tar (2).gz", ".env (2)". n = 0 is name itself. "."
// and "..", which would name a folder, number "descarga" instead.
std::string numbered_download_name(std::string_view name, int n);

// The longest name, with " (999)" and the part suffix, that portable_download_name gives, in
// bytes: short enough for file systems with a shorter limit on names than MAX_FILE_NAME_BYTES
// (an encrypted home folder takes 143) and for a folder whose own path nears the system's limit
// on paths.
inline constexpr std::size_t PORTABLE_NAME_BYTES = 64;

// name as one that every common file system takes, for a folder that refused it: only ASCII
// letters and digits, " ", "-", "_", "." and the parentheses of the numbered names; a Latin-1
// letter loses its accent ("Currículum" reads "Curriculum"), and each run of other characters
// (the ones FAT and NTFS refuse, such as ":" or "?", among them) becomes one "_". No leading dot
// or space, none at the end (which those file systems drop or refuse), no name those reserve for
// devices ("con.txt" becomes "_con.txt"), and shortened like fit_download_name so that every
// numbered form with part_suffix fits in PORTABLE_NAME_BYTES. Never empty ("descarga" instead).
std::string portable_download_name(std::string_view name, std::string_view part_suffix = {});

}  // namespace pelmora
