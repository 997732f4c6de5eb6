#pragma once

#include <string>

namespace dupsnoop::platform {

class Screen;

// The keyboard's line input. The prompt is already printed; the answer is read at the cursor,
// echoed into the screen as it is typed, and taken exactly as typed (no case change, no
// trimming). Enter moves the cursor to column 1 of the next row as a line end does.
class LineInput {
 public:
  virtual ~LineInput() = default;
  virtual std::string readLine(Screen& screen) = 0;
};

}  // namespace dupsnoop::platform
