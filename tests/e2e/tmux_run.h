#pragma once

#include <string>
#include <vector>

namespace dupsnoop::e2e {

// The built program in a tmux pane of its own that a test drives a step at a time: keys,
// signals, a new size, bytes written straight to the terminal, and looks at between steps.
// The pane starts at columns x rows with TERM as tmux sets it and NO_COLOR unset; the program
// runs in it as a shell's job: a process group of its own that has the terminal, so that
// Ctrl-Z stops it.
class TmuxRun {
 public:
  // Alone: a job of its own that nothing takes the terminal back from when it stops.
  // UnderShell: a job of an interactive bash (job control on, no line editing, so that the
  // terminal is in its own line mode at the prompt), typed at its prompt as a user types it;
  // Ctrl-Z gives the terminal back to the shell, and `fg`, `bg` and `kill %1` typed there do
  // what they do for a user. Its end is seen by waitUntilGone (waitForEnd is for Alone).
  // UnderShellInBackground: the same, its command line typed with a trailing `&`, so that it
  // starts as a job in the background.
  // UnderShellThroughScript: as UnderShell, but started by a script that runs it and waits for
  // it, so that the program's parent is in its own process group (a wrapper's).
  // term, when given, is the program's TERM instead of the one tmux sets.
  enum class Job { Alone, UnderShell, UnderShellInBackground, UnderShellThroughScript };
  TmuxRun(const std::vector<std::string>& args, const std::string& cwd = "", int columns = 80,
          int rows = 25, Job job = Job::Alone, const std::string& term = "");
  ~TmuxRun();
  TmuxRun(const TmuxRun&) = delete;
  TmuxRun& operator=(const TmuxRun&) = delete;

  // Waits (at most a few seconds) until the program waits for a key: its terminal in key
  // mode, blocked reading standard input (or polling), the screen settled.
  bool waitForKeyRead();
  // Waits until the process is stopped (true) or the time is up.
  bool waitUntilStopped();
  // Waits until the screen shows text on some row.
  bool waitForText(const std::string& text);
  void keys(const std::vector<std::string>& names);  // tmux key names: "C-z", "Enter", "Home"
  void type(const std::string& literal);
  void typeLine(const std::string& literal);  // then Enter
  // UnderShell: the shell's `kill %1`, typed once the shell shows the job stopped (it learns
  // of a stop in the background a moment later, and sends the SIGCONT after its kill only for
  // a job it knows to be stopped); then waitUntilGone.
  bool killFromTheShell();
  void signal(int signal);
  void resize(int columns, int rows);
  // Bytes written to the terminal by someone else (as a shell would while the run is stopped).
  void scribble(const std::string& bytes);

  std::vector<std::string> rows();  // the pane's visible rows, trailing spaces removed
  int cursorRow();                  // 1-based, in the visible rows
  int cursorColumn();
  std::string title();
  bool keyMode();  // the terminal without canonical mode and echo
  // Waits for the end (at most 60 s); the exit code, 128 + signal, or -1.
  int waitForEnd();
  // Waits (at most a few seconds) until the process is gone.
  bool waitUntilGone();
  std::string standardError();  // what the program wrote there, kept in a file

 private:
  std::string tmux(const std::vector<std::string>& args);
  std::string query(const std::string& format);
  bool ended();
  int pid();

  std::string dir_;
  std::string socket_;
  std::string tty_;
  Job job_ = Job::Alone;
  int pid_ = 0;
};

// An answer found on the screen: the row that holds text, or -1.
int rowWith(const std::vector<std::string>& rows, const std::string& text);

}  // namespace dupsnoop::e2e
