/*
 * Supplies the fixed usage text and the version line, returning both rather than printing them, so
 * the caller picks the stream. The usage text is one literal joined from adjacent pieces, so each
 * piece needs its own "\n" or it runs into the next. Its option words are matched separately in
 * classifyArguments, so a change to either needs the other.
 */
#include "run/usage.h"

#include "run/version.h"

namespace dupsnoop::run {

namespace {

// clang-format off
constexpr std::string_view usage =
    "Usage: dupsnoop [SOURCE [TARGET [REPORT]]]\n"
    "       dupsnoop --apply REPORT [--dry-run | --yes]\n"
    "       dupsnoop --help | -h | /? | --version\n"
    "\n"
    "Finds the files of SOURCE and TARGET (the same directory when TARGET is left\n"
    "out) with identical contents, shows each duplicate pair, totals the bytes they\n"
    "take and writes a REPORT that can be edited into a batch file deleting the\n"
    "copies chosen. Without arguments it asks for the three in turn (\"?\" for the\n"
    "report: none). Names are DOS paths (DATA\\OLD\\, C:\\TMP\\) or host paths\n"
    "(data/old); long host names are reached by their 8.3 aliases (LONGNA~1.TXT).\n"
    "A \">\" anywhere on the command line (quoted for the shell) ends the run at a\n"
    "wrong parameter instead of asking again.\n"
    "\n"
    "  --apply REPORT  carries out the DEL lines of an edited report, each checked\n"
    "                  again first; --dry-run only shows the plan, --yes acts\n"
    "                  without asking\n"
    "  --help, -h, /?  this text\n"
    "  --version       the version\n"
    "\n"
    "On a terminal of at least 80x25 it draws its screen; to a pipe, a file or a\n"
    "smaller terminal it writes a plain transcript. NO_COLOR or TERM=dumb: no\n"
    "colours. Exit code 0 when the run ends as it means to, 1 after a failure it\n"
    "names (with --apply also when a delete line is not carried out), 2 when\n"
    "--apply refuses its report or command line, 128+N when signal N ends it.\n"
    "More in dupsnoop(1).\n";
// clang-format on

}  // namespace

// The view refers to a constant with static storage, so it stays valid until the program ends.
std::string_view usageText() { return usage; }

// The conversion to std::string gives + an owning operand to join the literals to.
std::string versionText() { return "dupsnoop " + std::string(programVersion) + "\n"; }

}  // namespace dupsnoop::run
