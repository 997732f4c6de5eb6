#pragma once

#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/plain_console.h"

namespace dupsnoop::apply {

// Exit codes of an apply.
inline constexpr int everyLineCarriedOut = 0;     // also for a report without delete lines, and
                                                  // for a dry run whose every line would be
inline constexpr int someLinesNotCarriedOut = 1;  // skipped, or the deletion not confirmed, or
                                                  // standard output lost
inline constexpr int reportRefused = 2;           // also a wrong command line or a report not read
// Ctrl-C at the question: nothing deleted, and the program is to end as Ctrl-C ends a program
// (by SIGINT, which a shell shows as 130).
inline constexpr int interruptedAtQuestion = 130;

// Carries out the delete lines of a report this program wrote, as the user edited it:
// `REPORT [--dry-run | --yes]`, the arguments after --apply. Shows the plan, asks once when a
// person can answer (acts without asking only with --yes; --dry-run never acts), checks
// every deletion again just before it, and ends with a summary. Deletes nothing but the files
// its delete lines name, never a file without a copy kept, and changes nothing else.
int applyReport(platform::DosServices& dos, platform::PlainConsole& console,
                const std::vector<std::string>& arguments);

}  // namespace dupsnoop::apply
