#pragma once

#include <string>
#include <string_view>

#include "dups/totals.h"
#include "platform/platform.h"

namespace dupsnoop::run {

// How the passes compare two files: the content engine, or the plain pairwise comparison
// (which tests run beside it to show that both give the same run).
enum class Comparison { Engine, Plain };

// The whole run, from the banner to the end; it always ends the program through the platform.
[[noreturn]] void runProgram(platform::Platform& platform,
                             Comparison comparison = Comparison::Engine);

// True when the BIOS equipment byte tells of a monochrome display (bits 4 and 5 both set).
bool isMonochrome(platform::Machine& machine);

// The search pattern of a directory that ends in a backslash: every file directly in it.
std::string searchPattern(std::string_view dir);

// The two lines for a directory without files: the no-files line and "PROGRAM TERMINATED".
void reportNoFiles(platform::Screen& screen, std::string_view dir);

// The totals screen on rows 12 to 25: both totals, and the note when no report was asked for.
void showTotals(platform::Screen& screen, const dups::Totals& totals, std::string_view reportPath);

}  // namespace dupsnoop::run
