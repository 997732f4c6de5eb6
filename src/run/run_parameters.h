#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "run/run_state.h"

namespace dupsnoop::run {

// Source, target, report path, and a fourth command-line token that nothing reads.
using ParamSlots = std::array<std::string, 4>;

// The state of nextToken between calls: the text being split and the 1-based position at
// which the next scan starts.
struct TokenState {
  std::string tokenText;
  std::size_t tokenPos = 1;
};

// The next maximal run of characters outside delimiters, or "" when none is left. A non-empty
// text starts a new split of it; an empty text continues the split in progress.
std::string nextToken(TokenState& state, std::string_view text, std::string_view delimiters);

// Fills slots from slot 1 on with up to maxCount tokens of text, separated by spaces and ">",
// and sets count to the number filled. An empty text leaves count as it was.
void splitCommandLine(TokenState& state, std::string_view text, int maxCount, ParamSlots& slots,
                      int& count);

// The command tail as the parameters read it: leading spaces removed, a to z upper-cased.
std::string prepareCommandTail(std::string_view raw);

// Settles sourceDir, targetDir and reportPath from the command tail or the prompts, with the
// error screens and re-prompts; or ends the program (exit code 0) on an empty answer, or after
// an error screen when the tail holds ">".
void getRunParameters(platform::Platform& platform, RunState& state);

}  // namespace dupsnoop::run
