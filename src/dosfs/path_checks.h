#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_services.h"

namespace dupsnoop::dosfs {

// The 52 characters of a report file name: letters, "(){}@#$%^&!_-~/", digits and ".".
inline constexpr std::string_view validNameChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ(){}@#$%^&!_-~/0123456789.";

// Removes every trailing backslash and appends one; an empty path stays empty.
void normalizeDir(std::string& path);

// The file's DOS date word, or 0 when it does not open. Closes what it opens.
std::uint16_t probeFileDate(platform::DosServices& dos, std::string_view path);

// -1 when path names a file that opens and has a date; otherwise the DOS error code of the
// open (2 file not found, 3 path not found, ...), or 0 when a second open succeeds after all.
std::int16_t probePath(platform::DosServices& dos, std::string_view path);

bool fileExists(platform::DosServices& dos, std::string_view path);
// Probes a file named A in the directory: it exists, only the file is missing, or the open
// is refused for an A that is there (a subdirectory A, say).
bool dirExists(platform::DosServices& dos, std::string_view path);
// An 8.3 name over validNameChars (checked upper-cased), without a directory part.
bool isValidReportName(std::string_view name);

}  // namespace dupsnoop::dosfs
