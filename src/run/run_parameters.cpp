#include "run/run_parameters.h"

#include <algorithm>

#include "dosfs/path_checks.h"

namespace dupsnoop::run {

namespace {

constexpr std::string_view tokenDelimiters = " >";
constexpr int commandLineTokens = 4;

constexpr std::string_view sourceQuestion =
    "   Enter SOURCE directory to process ( CR to END PROGRAM )";
constexpr std::string_view targetQuestion =
    "   Enter TARGET directory to process ( CR to END PROGRAM )";
constexpr std::string_view reportQuestion =
    " Enter the PATH\\FILENAME of report to use ( CR to END PROGRAM, ? for no file )";
constexpr std::string_view answerPrompt = " => ";
constexpr std::string_view operatorEnded = "PROGRAM ENDED BY OPERATOR";
constexpr std::string_view noReportAnswer = "?";
constexpr std::int16_t fileFound = -1;  // what probePath gives for an existing file

// The error screen and re-prompt of one directory parameter.
struct DirectoryTexts {
  std::string_view title;
  std::string_view question;
  std::string_view prompt;
};

constexpr DirectoryTexts sourceTexts{
    "   !!!   Source directory path not found   !!!",
    "   Enter a new source directory to process ( CR to END PROGRAM )",
    "   New Source => ",
};
constexpr DirectoryTexts targetTexts{
    "   !!!   Target directory path not found   !!!",
    "   Enter a new target directory to process ( CR to END PROGRAM )",
    "   New Target => ",
};
constexpr std::string_view directoryErrorLead = "   ERROR ======> ";

constexpr std::string_view reportErrorTitle = "  !!!   ERROR in PATH\\FILENAME of report file  !!!";
constexpr std::string_view reportErrorLead = "=> ";
// 81 characters: printed from column 1, its last character spills onto the next row.
constexpr std::string_view reportQuestionAgain =
    "  Enter a new PATH\\FILENAME of report to use ( CR to END PROGRAM, ? for no file )";
constexpr std::string_view reportPromptAgain = "=> ";

bool isDelimiter(char c, std::string_view delimiters) {
  return delimiters.find(c) != std::string_view::npos;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The dialogue with the operator, from the first prompt to the settled parameters. Every way
// out of it other than a return ends the program with exit code 0.
class ParameterDialogue {
 public:
  ParameterDialogue(platform::Platform& platform, bool batchMode)
      : platform_(platform), screen_(platform.screen), batchMode_(batchMode) {}

  // The three prompts; every answer is read before any is tested.
  void promptForAll(ParamSlots& slots, int& paramCount) {
    screen_.moveToRow(13);
    slots[0] = askForSlot(sourceQuestion, true);
    paramCount = 1;
    slots[1] = askForSlot(targetQuestion, true);
    paramCount = 2;
    slots[2] = askForSlot(reportQuestion, false);
    paramCount = 3;
    if (slots[2] == noReportAnswer) {
      slots[2].clear();
      paramCount = 2;
    }
  }

  // Normalises dir and asks again until it names an existing directory.
  void settleDirectory(std::string& dir, const DirectoryTexts& texts) {
    for (;;) {
      dosfs::normalizeDir(dir);
      if (dosfs::dirExists(platform_.dos, dir)) return;
      showErrorScreen(texts.title, directoryErrorLead, dir);
      printLine(texts.question);
      dir = askOrEnd(texts.prompt);
    }
  }

  // Asks again until path is acceptable or empty (no report).
  void settleReportPath(std::string& path) {
    while (!path.empty() && !isAcceptableReportPath(path)) {
      showErrorScreen(reportErrorTitle, reportErrorLead, path);
      printLine(reportQuestionAgain);
      path = askOrEnd(reportPromptAgain);
      if (path == noReportAnswer) path.clear();
    }
  }

 private:
  std::string askForSlot(std::string_view question, bool blankLineAfter) {
    printLine(question);
    std::string answer = platform::promptLine(platform_, answerPrompt);
    if (blankLineAfter) screen_.endLine();
    if (answer.empty()) endByOperator();
    return answer;
  }

  std::string askOrEnd(std::string_view prompt) {
    std::string answer = platform::promptLine(platform_, prompt);
    if (answer.empty()) endByOperator();
    return answer;
  }

  // The title, the lead and the value on the next row, an empty row; in batch mode the end.
  void showErrorScreen(std::string_view title, std::string_view lead, const std::string& value) {
    screen_.clearViewport();
    printLine(title);
    screen_.printText(lead);
    screen_.printText(value);
    screen_.endLine();
    screen_.endLine();
    if (batchMode_) platform_.machine.terminate(0);
  }

  // An existing file is taken as it is. Otherwise the name after the last separator must be a
  // valid 8.3 name and the directory before it must exist. "/" separates like "\" in a DOS
  // path, so it splits here too: a missing directory written with "/" is refused now rather
  // than at the end of the run, when the report cannot be created. For the same reason the
  // open of the path itself must say that the directory is there and the file is not: a path
  // that leads to a directory, a device, a pipe or a socket, or to a name the file services
  // keep to themselves, is refused, as is one whose last name lies under a file.
  bool isAcceptableReportPath(const std::string& path) {
    std::int16_t probe = dosfs::probePath(platform_.dos, path);
    if (probe == fileFound) return true;
    std::size_t cut = 0;
    for (std::size_t i = path.size(); i > 0; --i) {
      if (isSeparator(path[i - 1])) {
        cut = i;
        break;
      }
    }
    std::string reportDirPart = path.substr(0, cut);
    std::string reportNamePart = path.substr(cut);
    bool reportNameOk = !reportNamePart.empty() && dosfs::isValidReportName(reportNamePart);
    if (!reportDirPart.empty()) reportDirPart.back() = '\\';
    bool reportDirOk = reportDirPart.empty() || dosfs::dirExists(platform_.dos, reportDirPart);
    // No file there, or one that opens without a date, which the report may replace.
    bool creatable = probe == platform::dosError::fileNotFound || probe == 0;
    return reportNameOk && reportDirOk && creatable;
  }

  void printLine(std::string_view text) {
    screen_.printText(text);
    screen_.endLine();
  }

  [[noreturn]] void endByOperator() {
    printLine(operatorEnded);
    platform_.machine.terminate(0);
  }

  platform::Platform& platform_;
  platform::Screen& screen_;
  bool batchMode_;
};

}  // namespace

std::string nextToken(TokenState& state, std::string_view text, std::string_view delimiters) {
  if (!text.empty()) {
    state.tokenText = std::string(text);
    state.tokenPos = 1;
  }
  const std::string& whole = state.tokenText;
  std::size_t start = state.tokenPos;
  while (start <= whole.size() && isDelimiter(whole[start - 1], delimiters)) ++start;
  if (start > whole.size()) return {};
  std::size_t end = start;
  while (end <= whole.size() && !isDelimiter(whole[end - 1], delimiters)) ++end;
  state.tokenPos = end;
  return whole.substr(start - 1, end - start);
}

void splitCommandLine(TokenState& state, std::string_view text, int maxCount, ParamSlots& slots,
                      int& count) {
  if (text.empty()) return;
  int limit = std::min(maxCount, static_cast<int>(slots.size()));
  std::string_view next = text;  // the first call starts the split, the later ones continue it
  for (int i = 1; i <= limit; ++i) {
    std::string token = nextToken(state, next, tokenDelimiters);
    next = {};
    if (token.empty()) {
      count = i - 1;
      return;
    }
    slots[static_cast<std::size_t>(i - 1)] = std::move(token);
    count = i;
  }
}

std::string prepareCommandTail(std::string_view raw) {
  std::string_view tail = raw.substr(0, raw.find_first_of(std::string_view("\r\0", 2)));
  tail.remove_prefix(std::min(tail.find_first_not_of(' '), tail.size()));
  std::string prepared(tail);
  for (char& c : prepared)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return prepared;
}

void getRunParameters(platform::Platform& platform, RunState& state) {
  std::string commandTail = prepareCommandTail(platform.machine.commandTail());
  bool batchMode = commandTail.find('>') != std::string::npos;
  platform.screen.setViewport(12, 25);
  ParameterDialogue dialogue(platform, batchMode);

  ParamSlots paramSlots;
  TokenState tokens;
  int paramCount = 0;
  // At most two attempts: a tail of nothing but ">" and spaces yields no token, and the
  // second attempt asks with the prompts, which always fill a slot or end the program.
  while (paramCount == 0) {
    paramSlots = {};
    if (!commandTail.empty()) {
      splitCommandLine(tokens, commandTail, commandLineTokens, paramSlots, paramCount);
      commandTail.clear();
    } else {
      dialogue.promptForAll(paramSlots, paramCount);
    }
  }

  state.sourceDir = paramSlots[0];
  state.targetDir = paramSlots[1];
  state.reportPath = paramSlots[2];
  dialogue.settleDirectory(state.sourceDir, sourceTexts);
  if (state.targetDir.empty()) state.targetDir = state.sourceDir;
  dialogue.settleDirectory(state.targetDir, targetTexts);
  dialogue.settleReportPath(state.reportPath);
}

}  // namespace dupsnoop::run
