// The terminal under the run's feet: stopped and continued, resized, scribbled on, too small,
// and typed on with characters beyond ASCII.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/tmux_run.h"

namespace dupsnoop::e2e {
namespace {

#define REQUIRE_TERMINAL() \
  if (!terminalAvailable()) GTEST_SKIP() << "tmux is not installed"

const std::string tooSmallNote = "The screen needs a terminal of 80 x 25.";

std::string screenText(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& row : rows) text += row + "\n";
  return text;
}

// Ends a run waiting at its first prompt: the answer cleared, then an empty one.
int endAtThePrompt(TmuxRun& run) {
  run.keys({"Escape"});
  run.waitForKeyRead();
  run.keys({"Enter"});
  return run.waitForEnd();
}

TEST(TerminalControl, CtrlZRestoresTheTerminalAndStopsAndContinuingDrawsTheWholeScreen) {
  REQUIRE_TERMINAL();
  TmuxRun run({});
  ASSERT_TRUE(run.waitForKeyRead());
  run.type("abc");
  ASSERT_TRUE(run.waitForKeyRead());
  std::vector<std::string> before = run.rows();
  ASSERT_GE(rowWith(before, " => abc"), 1) << screenText(before);

  run.keys({"C-z"});
  ASSERT_TRUE(run.waitUntilStopped());
  EXPECT_FALSE(run.keyMode()) << "stopped with the terminal in key mode";
  // The shell has the terminal meanwhile and writes over the screen.
  run.scribble("\x1b[H\x1b[2Jshell was here\r\n");

  run.signal(SIGCONT);
  ASSERT_TRUE(run.waitForKeyRead());
  EXPECT_TRUE(run.keyMode());
  std::vector<std::string> after = run.rows();
  EXPECT_EQ(screenText(after), screenText(before));
  // The answer being typed is still there and still being typed.
  run.type("d");
  EXPECT_TRUE(run.waitForText(" => abcd"));
  EXPECT_EQ(endAtThePrompt(run), 0);
  EXPECT_FALSE(run.keyMode());
}

// Continued without a Ctrl-Z before (after SIGSTOP, which cannot be caught, or a SIGCONT on
// its own): the screen is drawn again, and the end still gives the terminal back as it was.
TEST(TerminalControl, AContinueWithoutAStopOfItsOwnDrawsTheScreenAndKeepsTheModes) {
  REQUIRE_TERMINAL();
  for (bool stoppedFirst : {false, true}) {
    TmuxRun run({});
    ASSERT_TRUE(run.waitForKeyRead());
    std::vector<std::string> before = run.rows();
    if (stoppedFirst) {
      run.signal(SIGSTOP);
      ASSERT_TRUE(run.waitUntilStopped());
    }
    run.scribble("\x1b[H\x1b[2Jnoise");
    run.signal(SIGCONT);
    ASSERT_TRUE(run.waitForKeyRead());
    EXPECT_EQ(screenText(run.rows()), screenText(before)) << stoppedFirst;
    EXPECT_EQ(endAtThePrompt(run), 0);
    EXPECT_FALSE(run.keyMode()) << stoppedFirst;
  }
}

// A terminal whose program no shell's job control watches (a window, a tmux pane or an ssh
// session started straight on the program; here a pane whose only shell runs it without job
// control): Ctrl-Z there stops nothing, as for any program that leaves Ctrl-Z to the system,
// since nothing could ever continue it. The run goes on, the screen drawn again.
TEST(TerminalControl, CtrlZWithoutJobControlLeavesTheRunGoingOn) {
  REQUIRE_TERMINAL();
  TerminalControl control;
  control.keys = {"C-z", "Enter"};
  TerminalOutcome run = runInTerminalControlled({}, control);
  // The Enter after Ctrl-Z was read: the empty answer ended the run.
  EXPECT_EQ(run.exitCode, 0) << "stopped for good";
  EXPECT_TRUE(run.echoRestored);
}

// The screen of each mode: drawn, a transcript edited on a small terminal, and a terminal
// that cannot draw, typed on in its own line mode.
struct ScreenMode {
  int columns;
  bool dumb;
  std::string label() const { return std::to_string(columns) + (dumb ? " dumb" : ""); }
};
constexpr ScreenMode everyScreenMode[] = {{80, false}, {60, false}, {80, true}};

// The shell's `kill %1` for a job stopped by Ctrl-Z sends SIGTERM and then SIGCONT, and leaves
// the job in the background: the run ends at once, and the terminal stays as the shell has it.
// Put in the background by `bg` first, the run stops again there at once, as a program that
// wants its terminal does, and ends the same way. Else it would end only at `fg`.
// Started by a wrapper script that waits for it, the same.
TEST(TerminalControl, AStoppedRunEndsAtTheShellsKill) {
  REQUIRE_TERMINAL();
  for (auto job : {TmuxRun::Job::UnderShell, TmuxRun::Job::UnderShellThroughScript}) {
    for (bool putInBackground : {false, true}) {
      for (const ScreenMode& mode : everyScreenMode) {
        TmuxRun run({}, "", mode.columns, 25, job, mode.dumb ? "dumb" : "");
        const std::string label = mode.label() + (putInBackground ? ", bg first" : "") +
                                  (job == TmuxRun::Job::UnderShell ? "" : ", through a script");
        if (mode.dumb)
          ASSERT_TRUE(run.waitForText("Enter SOURCE directory")) << label;
        else
          ASSERT_TRUE(run.waitForKeyRead()) << label;
        run.keys({"C-z"});
        ASSERT_TRUE(run.waitUntilStopped()) << label;
        if (putInBackground) {
          run.typeLine("bg; sleep 0.5; jobs -l");
          ASSERT_TRUE(run.waitForText("Stopped (tty")) << label;
        }
        EXPECT_TRUE(run.killFromTheShell()) << label << ": still there";
        EXPECT_FALSE(run.keyMode()) << label;
      }
    }
  }
}

// Started in the background (`&`), a run stops as soon as it would take its terminal (to
// read the answer or to set the modes for its keys), as a program that reads there does, and
// not only once something is typed; the shell's `kill %1` then ends it.
TEST(TerminalControl, ARunStartedInTheBackgroundStopsAtOnceAndEndsAtTheShellsKill) {
  REQUIRE_TERMINAL();
  for (const ScreenMode& mode : everyScreenMode) {
    TmuxRun run({}, "", mode.columns, 25, TmuxRun::Job::UnderShellInBackground,
                mode.dumb ? "dumb" : "");
    ASSERT_TRUE(run.waitUntilStopped()) << mode.label() << ": not stopped";
    EXPECT_TRUE(run.killFromTheShell()) << mode.label() << ": still there";
    EXPECT_FALSE(run.keyMode()) << mode.label();
  }
}

TEST(TerminalControl, ASmallerTerminalGetsANoteAndTheScreenComesBackWhole) {
  REQUIRE_TERMINAL();
  TmuxRun run({});
  ASSERT_TRUE(run.waitForKeyRead());
  std::vector<std::string> before = run.rows();
  for (auto [columns, rows] : std::vector<std::pair<int, int>>{{60, 20}, {80, 24}, {79, 30}}) {
    run.resize(columns, rows);
    EXPECT_TRUE(run.waitForText(tooSmallNote)) << columns << " x " << rows;
  }
  run.type("xy");  // typed while the screen is not shown
  run.resize(80, 25);
  run.type("z");
  ASSERT_TRUE(run.waitForText(" => xyz"));
  std::vector<std::string> whole = run.rows();
  EXPECT_EQ(rowWith(whole, tooSmallNote), -1);
  // Every row as it was, but the one with the answer.
  int answerRow = rowWith(whole, " => xyz");
  for (std::size_t r = 0; r < before.size(); ++r) {
    if (static_cast<int>(r) + 1 == answerRow) continue;
    EXPECT_EQ(whole[r], before[r]) << r + 1;
  }
  EXPECT_EQ(endAtThePrompt(run), 0);
}

TEST(TerminalControl, ALargerTerminalAndCtrlLDrawTheWholeScreenAgain) {
  REQUIRE_TERMINAL();
  TmuxRun run({});
  ASSERT_TRUE(run.waitForKeyRead());
  std::vector<std::string> before = run.rows();
  run.scribble("\x1b[H\x1b[2Jnoise");
  run.keys({"C-l"});
  ASSERT_TRUE(run.waitForKeyRead());
  EXPECT_EQ(screenText(run.rows()), screenText(before));

  run.resize(100, 30);
  ASSERT_TRUE(run.waitForKeyRead());
  run.scribble("\x1b[H\x1b[2Jnoise");
  run.keys({"C-l"});
  ASSERT_TRUE(run.waitForKeyRead());
  std::vector<std::string> larger = run.rows();
  ASSERT_GE(larger.size(), 25u);
  for (std::size_t r = 0; r < before.size(); ++r) EXPECT_EQ(larger[r], before[r]) << r + 1;
  EXPECT_EQ(endAtThePrompt(run), 0);
}

// A typed character is one cell: the cursor stands right after it, and a C1 control shows as
// a visible stand-in, never acting on the terminal.
TEST(TerminalControl, TypedCharactersTakeOneCellEach) {
  REQUIRE_TERMINAL();
  TmuxRun run({});
  ASSERT_TRUE(run.waitForKeyRead());
  run.type("caf\u00e9\u009b1m");
  ASSERT_TRUE(run.waitForText(" => caf\u00e9?1m")) << screenText(run.rows());
  ASSERT_TRUE(run.waitForKeyRead());
  std::vector<std::string> rows = run.rows();
  int row = rowWith(rows, " => caf\u00e9?1m");
  EXPECT_EQ(run.cursorRow(), row);
  // Columns counted in characters: " => " then the seven typed.
  std::string shown = rows[row - 1];
  std::size_t prompt = shown.find(" => ");
  EXPECT_EQ(run.cursorColumn(), static_cast<int>(prompt) + 4 + 7 + 1);
  run.keys({"Left", "Left", "Left", "BSpace"});
  EXPECT_TRUE(run.waitForText(" => caf?1m"));
  EXPECT_EQ(endAtThePrompt(run), 0);
}

// 80 x 24, the size of many terminal windows: the transcript, a note on standard error once,
// and answers typed with the same line editor as on the screen.
TEST(TerminalControl, On80x24TheTranscriptSaysWhyAndAnswersAreEdited) {
  REQUIRE_TERMINAL();
  TmuxRun run({}, "", 80, 24);
  ASSERT_TRUE(run.waitForKeyRead());
  run.type("bc");
  run.keys({"Home"});
  run.type("a");
  run.keys({"End"});
  run.type("\u00e9");
  run.keys({"Escape"});  // the lone Esc clears the answer
  ASSERT_TRUE(run.waitForKeyRead());
  run.type("nowhere");
  run.keys({"Home", "Delete", "End", "Left", "BSpace", "Enter"});
  ASSERT_TRUE(run.waitForText(" => owhee"));
  ASSERT_TRUE(run.waitForKeyRead());
  std::vector<std::string> rows = run.rows();
  EXPECT_EQ(rowWith(rows, "[1~"), -1) << screenText(rows);
  EXPECT_EQ(rowWith(rows, "^["), -1) << screenText(rows);
  EXPECT_EQ(rowWith(rows, "abc"), -1) << screenText(rows);
  run.keys({"Enter"});
  EXPECT_EQ(run.waitForEnd(), 0);
  rows = run.rows();
  EXPECT_GE(rowWith(rows, "PROGRAM ENDED BY OPERATOR"), 1) << screenText(rows);
  std::string err = run.standardError();
  std::string note =
      "dupsnoop: the screen is not drawn: it needs a terminal of 80 x 25, "
      "this one is 80 x 24\n";
  EXPECT_EQ(err, note);
}

// The last row that is not empty.
std::string lastRow(const std::vector<std::string>& rows) {
  for (auto r = rows.rbegin(); r != rows.rend(); ++r)
    if (!r->empty()) return *r;
  return "";
}

// On a terminal too small for the screen, the line typed on is shown again on a line of its
// own after a stop (the shell wrote below it), at Ctrl-L and for a new width; typing goes on
// there.
TEST(TerminalControl, On80x24TheLineTypedOnComesBackAfterAStopAResizeAndCtrlL) {
  REQUIRE_TERMINAL();
  TmuxRun run({}, "", 80, 24);
  ASSERT_TRUE(run.waitForKeyRead());
  run.type("abc");
  ASSERT_TRUE(run.waitForText(" => abc"));
  run.keys({"C-z"});
  ASSERT_TRUE(run.waitUntilStopped());
  EXPECT_FALSE(run.keyMode());
  run.scribble("\r\n[1]+  Stopped    dupsnoop\r\n$ fg\r\n");
  run.signal(SIGCONT);
  ASSERT_TRUE(run.waitForKeyRead());
  EXPECT_EQ(lastRow(run.rows()), " => abc") << screenText(run.rows());
  run.type("d");
  run.keys({"C-l"});
  ASSERT_TRUE(run.waitForKeyRead());
  std::vector<std::string> rows = run.rows();
  EXPECT_EQ(lastRow(rows), " => abcd") << screenText(rows);
  EXPECT_EQ(run.cursorColumn(), 9);
  // A narrower terminal: the line again, laid out for the new width, and typing goes on.
  run.resize(30, 24);
  ASSERT_TRUE(run.waitForKeyRead());
  run.type(std::string(40, 'x'));
  ASSERT_TRUE(run.waitForKeyRead());
  rows = run.rows();
  ASSERT_GE(rows.size(), 3u);
  // 8 + 40 characters on rows of 30: the answer's first row, then the 18 that wrapped.
  int wrapped = rowWith(rows, " => abcd" + std::string(22, 'x'));
  ASSERT_GE(wrapped, 1) << screenText(rows);
  EXPECT_EQ(rows[wrapped], std::string(18, 'x')) << screenText(rows);
  EXPECT_EQ(lastRow(rows), std::string(18, 'x')) << screenText(rows);
  EXPECT_EQ(run.cursorRow(), wrapped + 1);
  EXPECT_EQ(run.cursorColumn(), 19);
  EXPECT_EQ(endAtThePrompt(run), 0);
  EXPECT_FALSE(run.keyMode());
}

// A window made taller or shorter, as dragging its edge does step by step, leaves the line
// typed on as it was: its layout depends on the width alone, so it is not shown again, and
// no copy of it is left behind for each step.
TEST(TerminalControl, On80x24AChangeOfHeightAloneLeavesTheLineTypedOnAsItWas) {
  REQUIRE_TERMINAL();
  TmuxRun run({}, "", 80, 24);
  ASSERT_TRUE(run.waitForKeyRead());
  run.type("abc");
  ASSERT_TRUE(run.waitForText(" => abc"));
  for (int rows : {22, 20, 23}) {
    run.resize(80, rows);
    ASSERT_TRUE(run.waitForKeyRead());
  }
  run.type("d");
  ASSERT_TRUE(run.waitForText(" => abcd"));
  ASSERT_TRUE(run.waitForKeyRead());
  std::vector<std::string> rows = run.rows();
  int copies = 0;
  for (const auto& row : rows)
    if (row.find(" => abc") != std::string::npos) ++copies;
  EXPECT_EQ(copies, 1) << screenText(rows);
  EXPECT_EQ(lastRow(rows), " => abcd") << screenText(rows);
  EXPECT_EQ(endAtThePrompt(run), 0);
}

}  // namespace
}  // namespace dupsnoop::e2e
