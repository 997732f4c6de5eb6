// Placeholder until the path checks land.
#include "dosfs/path_checks.h"

namespace dupsnoop::dosfs {

void normalizeDir(std::string&) {}
std::uint16_t probeFileDate(platform::DosServices&, std::string_view) { return 0; }
std::int16_t probePath(platform::DosServices&, std::string_view) { return 0; }
bool fileExists(platform::DosServices&, std::string_view) { return false; }
bool dirExists(platform::DosServices&, std::string_view) { return false; }
bool isValidReportName(std::string_view) { return false; }

}  // namespace dupsnoop::dosfs
