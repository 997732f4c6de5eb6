#include "run/driver.h"

#include "dosfs/directory_listing.h"
#include "dups/compare_files.h"
#include "dups/content_engine.h"
#include "dups/duplicate_passes.h"
#include "dups/sort_by_size.h"
#include "output/banner.h"
#include "output/report.h"
#include "run/run_parameters.h"
#include "run/run_state.h"

namespace dupsnoop::run {

namespace {

constexpr int colourForeground = 14;  // yellow
constexpr int colourBackground = 1;   // blue
constexpr int workingTop = 12;
constexpr int workingBottom = 25;

constexpr std::string_view readingLead = " Reading file names in ";
// Both labels are 40 characters, so both numbers start in column 41 with their sign.
constexpr std::string_view duplicateBytesLabel = " The number of bytes in duplicate files ";
constexpr std::string_view wastedBytesLabel = " The number of bytes of wasted diskspace";
constexpr std::string_view noReportNote = " No report was requested by the USER";

void printLine(platform::Screen& screen, std::string_view text) {
  screen.printText(text);
  screen.endLine();
}

// Steps 1 to 4: colours, a cleared screen and the banner on rows 1 to 11.
void startScreen(platform::Platform& platform, RunState& state) {
  platform::Screen& screen = platform.screen;
  if (!isMonochrome(platform.machine)) screen.setColours(colourForeground, colourBackground);
  screen.clearScreen();
  output::buildBanner(state.noticeTexts, state.bannerLines);
  for (const std::string& line : state.bannerLines) printLine(screen, line);
}

// Counts, allocates, fills and sorts the list of one directory; a directory without files
// ends the run.
void listDirectory(platform::Platform& platform, dosfs::DirectorySearch& search,
                   const std::string& dir, dosfs::FileList& list) {
  platform::Screen& screen = platform.screen;
  screen.printText(readingLead);
  printLine(screen, dir);
  if (dosfs::buildFileList(platform, search, list, searchPattern(dir), dir) == 0) {
    reportNoFiles(screen, dir);
    platform.machine.terminate(0);
  }
  dups::sortBySize(list);
}

// Steps 6 to 13. The source is listed in full before the target is counted, also when both
// are the same directory.
void listBothDirectories(platform::Platform& platform, RunState& state) {
  platform.screen.clearViewport();
  dosfs::DirectorySearch search(platform.dos);
  listDirectory(platform, search, state.sourceDir, state.sourceList);
  listDirectory(platform, search, state.targetDir, state.targetList);
  platform.screen.clearViewport();
}

// Step 14. The one place that chooses how pairs are compared.
void findDuplicates(platform::Platform& platform, RunState& state, Comparison comparison) {
  dups::PlainComparer plain(platform);
  dups::ContentEngine engine(platform, platform.machine.processors());
  dups::Comparer& comparer =
      comparison == Comparison::Plain ? static_cast<dups::Comparer&>(plain) : engine;
  dups::runDuplicatePasses(
      platform, comparer,
      dups::PassLists{state.sourceDir, state.targetDir, state.sourceList, state.targetList},
      state.totals);
}

// Steps 20 and 21. No file is open here: every part closes what it opens before it returns.
void writeReportFile(platform::Platform& platform, const RunState& state) {
  if (state.reportPath.empty()) return;
  output::writeReport(
      platform,
      output::ReportInput{state.sourceDir, state.targetDir, state.sourceList, state.targetList,
                          state.totals, state.noticeTexts[0], state.reportPath});
}

}  // namespace

bool isMonochrome(platform::Machine& machine) { return (machine.equipmentByte() & 0x30) == 0x30; }

std::string searchPattern(std::string_view dir) { return std::string(dir) + "*.*"; }

// The second field shows the search that came back empty, so that the operator sees that
// only the files directly in the directory are looked for.
void reportNoFiles(platform::Screen& screen, std::string_view dir) {
  screen.printText("Path  '");
  screen.printText(dir);
  screen.printText("'  in  '");
  screen.printText(searchPattern(dir));
  printLine(screen, "'  has NO files to process");
  printLine(screen, "PROGRAM TERMINATED");
}

void showTotals(platform::Screen& screen, const dups::Totals& totals, std::string_view reportPath) {
  screen.setViewport(workingTop, workingBottom);
  screen.clearViewport();
  screen.endLine();
  screen.printText(duplicateBytesLabel);
  screen.printNumber(totals.duplicateBytes);
  screen.endLine();
  screen.printText(wastedBytesLabel);
  screen.printNumber(totals.wastedBytes);
  screen.endLine();
  if (reportPath.empty()) printLine(screen, noReportNote);
}

void runProgram(platform::Platform& platform, Comparison comparison) {
  RunState state;
  startScreen(platform, state);
  getRunParameters(platform, state);
  listBothDirectories(platform, state);
  findDuplicates(platform, state, comparison);
  showTotals(platform.screen, state.totals, state.reportPath);
  writeReportFile(platform, state);
  platform.machine.terminate(0);
}

}  // namespace dupsnoop::run
