#include "run/driver.h"

#include "run/run_state.h"

namespace dupsnoop::run {

void runProgram(platform::Platform& platform) {
  RunState state;
  platform::Screen& screen = platform.screen;
  if ((platform.machine.equipmentByte() & 0x30) != 0x30) screen.setColours(14, 1);
  screen.clearScreen();
  platform.machine.terminate(0);
}

}  // namespace dupsnoop::run
