// The command tail and the parameter dialogue on the fake platform. The first line of the
// input is the raw command tail, each further line an answer typed at a prompt. Whatever is
// given, the dialogue ends the program with exit code 0 or settles parameters that hold:
// existing directories ending in one backslash, a report path that names no directory; and
// it leaves no file open and creates none.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/path_checks.h"
#include "fakes/fake_dos.h"
#include "fakes/fake_machine.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "run/run_parameters.h"
#include "run/run_state.h"

namespace {

using namespace dupsnoop;

void checkPreparedTail(std::string_view raw, const std::string& tail) {
  FUZZ_CHECK(tail.size() <= raw.size());
  FUZZ_CHECK(tail.empty() || tail[0] != ' ');
  FUZZ_CHECK(tail.find_first_of(std::string_view("\r\0", 2)) == std::string::npos);
  FUZZ_CHECK(std::none_of(tail.begin(), tail.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
}

// The tokens are the tail's runs outside spaces and ">", in order, up to four.
void checkSplit(const std::string& tail) {
  run::TokenState state;
  run::ParamSlots slots;
  int count = 0;
  run::splitCommandLine(state, tail, 4, slots, count);
  FUZZ_CHECK(count >= 0 && count <= 4);
  std::size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string& token = slots[static_cast<std::size_t>(i)];
    if (i >= count) {
      FUZZ_CHECK(token.empty());
      continue;
    }
    FUZZ_CHECK(!token.empty() && token.find_first_of(" >") == std::string::npos);
    std::size_t at = tail.find(token, from);
    FUZZ_CHECK(at != std::string::npos);
    FUZZ_CHECK(tail.find_first_not_of(" >", from) == at);  // nothing skipped but delimiters
    from = at + token.size();
  }
  if (count < 4) FUZZ_CHECK(tail.find_first_not_of(" >", from) == std::string::npos);
}

void checkDirectory(platform::DosServices& dos, const std::string& dir) {
  FUZZ_CHECK(dir.size() >= 1 && dir.back() == '\\');
  FUZZ_CHECK(dir.size() < 2 || dir[dir.size() - 2] != '\\');
  FUZZ_CHECK(dosfs::dirExists(dos, dir));
}

void checkReportPath(platform::DosServices& dos, const std::string& path) {
  if (path.empty()) return;
  FUZZ_CHECK(path != "?");
  FUZZ_CHECK(!dosfs::dirExists(dos, path + "\\"));
  std::size_t cut = path.find_last_of("\\/");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  FUZZ_CHECK(dosfs::fileExists(dos, path) || dosfs::isValidReportName(name));
}

void addTree(testing::FakeDos& dos) {
  dos.addFile("C:\\SRC\\ONE.TXT", "one");
  dos.addFile("C:\\SRC\\VERYLONGNAME.TEXT", "long");
  dos.addFile("C:\\SRC\\SUB\\A", "a");
  dos.addDir("C:\\TGT");
  dos.addFile("C:\\R.TXT", "old report");
  dos.addFile("D:\\X\\Y.BAT", "y");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines =
      fuzz::lines(std::string_view(reinterpret_cast<const char*>(data), size));
  if (lines.empty()) lines.emplace_back();
  if (lines.size() > 16) lines.resize(16);

  std::string tail = run::prepareCommandTail(lines[0]);
  checkPreparedTail(lines[0], tail);
  checkSplit(tail);

  testing::FakeDos dos;
  addTree(dos);
  testing::FakeMachine machine;
  machine.tail = lines[0];
  testing::ScriptedInput keyboard;
  keyboard.answers.assign(lines.begin() + 1, lines.end());
  platform::Screen screen;
  platform::Platform platform{screen, keyboard, dos, machine};
  run::RunState state;
  bool ended = false;
  bool aborted = false;
  try {
    run::getRunParameters(platform, state);
  } catch (const testing::ProgramEnded& end) {
    FUZZ_CHECK(end.exitCode == 0);
    ended = true;
  } catch (const testing::RunAborted&) {
    aborted = true;
  }
  FUZZ_CHECK(!aborted);  // the dialogue never ends through the fatal error path
  if (!ended) {
    checkDirectory(dos, state.sourceDir);
    checkDirectory(dos, state.targetDir);
    checkReportPath(dos, state.reportPath);
  }
  FUZZ_CHECK(keyboard.asked <= static_cast<int>(lines.size()));
  // In batch mode (a ">" in the tail) nothing is asked again: the tail's parameters are taken
  // or the run ends; only a tail without a parameter asks the three questions.
  if (tail.find('>') != std::string::npos) {
    bool hasParameter = tail.find_first_not_of(" >") != std::string::npos;
    FUZZ_CHECK(keyboard.asked <= (hasParameter ? 0 : 3));
  }
  FUZZ_CHECK(dos.openNow() == 0);
  FUZZ_CHECK(dos.filesCreated() == 0);
  FUZZ_CHECK(screen.cursorRow() >= 1 && screen.cursorRow() <= platform::Screen::rows);
  FUZZ_CHECK(screen.cursorColumn() >= 1 && screen.cursorColumn() <= platform::Screen::columns);
  return 0;
}
