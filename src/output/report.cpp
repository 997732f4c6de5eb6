// Placeholder until the report lands.
#include "output/report.h"

namespace dupsnoop::output {

void writeReport(platform::Platform&, const ReportInput&) {}

}  // namespace dupsnoop::output
