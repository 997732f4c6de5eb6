#pragma once

#include <cstdint>
#include <string_view>

namespace dupsnoop::platform::host {

// What main learns of its surroundings, once.
struct DisplayFacts {
  bool outputIsTerminal = false;
  bool inputIsTerminal = false;
  std::string_view term;     // TERM, empty when unset
  std::string_view noColor;  // NO_COLOR, empty when unset
  int columns = 0;           // of the output terminal; 0 when it does not tell
  int rows = 0;
  bool outputClosed = false;  // standard output was not open when the program started
  bool errorIsTerminal = false;
};

// How the run is shown and typed.
struct DisplayChoice {
  bool drawOnTerminal = false;  // else the plain transcript on standard output
  bool monochrome = true;
  bool editKeys = false;      // raw keys with line editing; else lines read from standard input
  bool outputClosed = false;  // the transcript cannot be written at all
  // A terminal that could draw but is smaller than 80 x 25 (its size, to say so once).
  bool tooSmall = false;
  int columns = 0;
  int rows = 0;
  // Progress on standard error: a terminal, while the transcript goes elsewhere.
  bool progressOnError = false;
  // The BIOS equipment byte that goes with the display: 80 x 25 colour or monochrome.
  std::uint8_t equipmentByte() const { return monochrome ? 0x31 : 0x21; }
};

// Drawn only on a terminal that understands cursor movement (TERM not "dumb") and has room for
// the 80 x 25 screen (or does not tell its size); on a smaller one the screen would break up, so
// it gets the plain transcript, as a pipe does. Monochrome unless drawn on a terminal whose type
// is known and NO_COLOR is not set. Keys are edited whenever the keyboard and the output are
// the same kind of terminal that can draw: on the screen, or, on a terminal too small for it,
// in the transcript's line.
DisplayChoice chooseDisplay(const DisplayFacts& facts);

// Standard input, output or error not open at the start (`>&-`) would be taken by the first
// file the run opens, and the transcript written into it: each is held open on /dev/null
// instead. True when standard output was one of them (the transcript cannot be written).
bool holdClosedStandardFiles();

// The facts of this process: isatty of standard input and output, TERM, NO_COLOR and the size
// of the terminal on standard output.
DisplayFacts readDisplayFacts();

}  // namespace dupsnoop::platform::host
