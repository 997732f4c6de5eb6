/*
 * Pairs screen output with the keyboard or machine call that must follow it.
 */
#include "platform/platform.h"

namespace dupsnoop::platform {

std::string promptLine(Platform& platform, std::string_view prompt) {
  platform.screen.printText(prompt);
  return platform.keyboard.readLine(platform.screen);
}

void fatalError(Platform& platform, FatalError error, std::string_view path) {
  Screen& screen = platform.screen;
  // An unfinished row is ended first; at column 1 this is skipped, so no blank row precedes the
  // message.
  if (screen.cursorColumn() != 1 || screen.behindRowEnd()) screen.endLine();
  std::string message(fatalMessage(error));
  if (!path.empty()) message.append(": ").append(path);
  screen.printText(message);
  screen.endLine();
  platform.machine.abortRun(error, path);
}

}  // namespace dupsnoop::platform
