#include "e2e/harness.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace dupsnoop::e2e {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto timeLimit = std::chrono::seconds(60);

// The tests take the end signals and Ctrl-Z to be at their default actions in every process
// they start, as a shell leaves them for a program it runs in the foreground. A test run
// started with some of them ignored (by nohup, as a background job of a script) would hand
// that on, and the program keeps a signal it was started with ignored so. Set before main,
// for the tests of this binary that fork too.
const bool signalsAtTheirDefaults = [] {
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) signal(s, SIG_DFL);
  return true;
}();

std::string envName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// This process's environment without the names in drop, then the additions.
std::vector<std::string> environmentWith(const std::vector<std::string>& drop,
                                         const std::vector<std::string>& additions) {
  std::vector<std::string> result;
  auto dropped = [&](const std::string& entry) {
    std::string name = envName(entry);
    for (const auto& d : drop)
      if (d == name) return true;
    for (const auto& a : additions)
      if (envName(a) == name) return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!dropped(*e)) result.emplace_back(*e);
  result.insert(result.end(), additions.begin(), additions.end());
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& t : texts) result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// What a pipe holds once its writer has ended.
std::string readAll(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// A started program and the ends of its three pipes that stay here: to its standard input,
// from its standard output and error. pid is -1 when it could not be started (failed tells
// why; no pipe is left open then).
struct Spawned {
  pid_t pid = -1;
  int failed = 0;
  int toChild = -1, fromOut = -1, fromErr = -1;
};

// Starts argv[0] (looked up on PATH when it has no slash) with env, in cwd when not empty,
// its standard streams on pipes. Spawned rather than forked: a fork copies the page tables of
// this process, which under the sanitizers are large enough to make every start of a small
// tool slow.
Spawned spawnPiped(std::vector<std::string>& argv, std::vector<std::string>& env,
                   const std::string& cwd) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  Spawned spawned;
  spawned.failed = posix_spawnp(&spawned.pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {in[0], out[1], err[1]}) close(fd);
  if (spawned.failed != 0) {
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    spawned.pid = -1;
    return spawned;
  }
  spawned.toChild = in[1];
  spawned.fromOut = out[0];
  spawned.fromErr = err[0];
  return spawned;
}

// Starts program (looked up on PATH when it has no slash) and feeds and drains its pipes
// until it ends or the time limit passes.
Outcome runProcess(std::vector<std::string> argv, const std::string& input, const std::string& cwd,
                   std::vector<std::string> env) {
  static const bool ignored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignored;
  Spawned spawned = spawnPiped(argv, env, cwd);
  if (spawned.pid < 0)
    return Outcome{{}, std::strerror(spawned.failed), spawned.failed == ENOENT ? 127 : 126};
  const pid_t pid = spawned.pid;
  int toChild = spawned.toChild, fromOut = spawned.fromOut, fromErr = spawned.fromErr;
  fcntl(toChild, F_SETFL, O_NONBLOCK);
  Outcome outcome{{}, {}, -1};
  std::size_t written = 0;
  if (input.empty()) closeIfOpen(toChild);
  auto deadline = Clock::now() + timeLimit;
  bool killed = false;
  while (fromOut >= 0 || fromErr >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fds[3] = {{fromOut, POLLIN, 0}, {fromErr, POLLIN, 0}, {toChild, POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(std::min<long>(left.count(), 1000))) < 0 && errno != EINTR)
      break;
    char buffer[65536];
    int* readers[2] = {&fromOut, &fromErr};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    for (int k = 0; k < 2; ++k) {
      if (*readers[k] < 0 || fds[k].revents == 0) continue;
      ssize_t n = read(*readers[k], buffer, sizeof buffer);
      if (n > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        closeIfOpen(*readers[k]);
      }
    }
    if (toChild >= 0 && fds[2].revents != 0) {
      ssize_t n = write(toChild, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
        closeIfOpen(toChild);
    }
  }
  closeIfOpen(toChild);
  closeIfOpen(fromOut);
  closeIfOpen(fromErr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exitCode = killed ? 128 + SIGKILL : exitCodeOf(status);
  return outcome;
}

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    if (c == '\'')
      result += "'\\''";
    else
      result += c;
  }
  return result + "'";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string uniqueName() {
  static std::atomic<int> counter{0};
  auto now = Clock::now().time_since_epoch().count();
  return "dupsnoop-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(now % 1000000007);
}

void pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// One private tmux server with one 80 x 25 session running a wrapper script.
class TmuxSession {
 public:
  explicit TmuxSession(const std::string& script) : socket_(uniqueName()) {
    tmux({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-s", "run",
          "sh " + quoted(script)});
  }
  ~TmuxSession() {
    // The server leaves its socket file behind; it is this session's alone.
    std::string socketPath = query("#{socket_path}");
    tmux({"kill-server"});
    if (socketPath.find(socket_) != std::string::npos) unlink(socketPath.c_str());
  }

  Outcome tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket_});
    return runProcess(args, "", "", environmentWith({"TMUX"}, {}));
  }
  std::string query(const std::string& format) {
    std::string text = tmux({"display-message", "-p", "-t", "run", format}).out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string capture() {
    return tmux({"capture-pane", "-p", "-t", "run", "-S", "-", "-E", "-"}).out;
  }
  // The rows on the screen now, without the history above them: a terminal may keep each
  // screen that a redraw clears in its history (tmux's scroll-on-clear), so the history's
  // first rows can be a screen drawn long before.
  std::string visible() { return tmux({"capture-pane", "-p", "-t", "run"}).out; }

 private:
  std::string socket_;
};

// The termios of the session's terminal, when it can be read.
bool terminalModes(const std::string& tty, termios& modes) {
  int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = tcgetattr(fd, &modes) == 0;
  close(fd);
  return ok;
}

// Whether the process sits in a read of its standard input, when the system tells.
std::optional<bool> readingStandardInput(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::string text = readFile("/proc/" + std::to_string(pid) + "/syscall");
  if (text.empty()) return std::nullopt;  // not told here (or already gone)
  std::istringstream call(text);
  long number = -1;
  std::string firstArgument;
  if (!(call >> number >> firstArgument)) return false;  // "running": in no call at all
  // Waiting in poll for it (a key, or the program's own wake-up; after a stop the system
  // goes on with the poll as restart_syscall), or blocked reading it.
  if (number == SYS_poll || number == SYS_ppoll || number == SYS_restart_syscall) return true;
  return number == SYS_read && std::strtoul(firstArgument.c_str(), nullptr, 16) == 0;
}

// The program waits for a key: its terminal is in key mode and, where the system tells,
// it is blocked reading standard input.
bool waitingForKey(const std::string& tty, pid_t pid) {
  termios modes{};
  if (!terminalModes(tty, modes) || (modes.c_lflag & (ICANON | ECHO)) != 0) return false;
  return readingStandardInput(pid).value_or(true);
}

struct TerminalRun {
  const std::vector<std::string>& args;
  const std::vector<std::string>& lines;
  const TerminalControl* control;
  const std::string& cwd;
  const std::vector<std::string>& env;
  const ScreenWatch* watch = nullptr;
};

// The 25 rows of a capture, trailing spaces removed.
std::vector<std::string> rowsOf(const std::string& captured) {
  std::istringstream lines(captured);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  std::vector<std::string> rows;
  for (std::size_t r = 0; r < 25; ++r) {
    std::string row = r < all.size() ? all[r] : "";
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

TerminalOutcome runTerminal(const TerminalRun& run) {
  TempDir work;
  std::string status = work.path() + "/status";
  std::string pidFile = work.path() + "/pid";
  std::ostringstream script;
  script << "unset NO_COLOR\n";
  for (const auto& e : run.env)
    script << "export " << envName(e) << "=" << quoted(e.substr(e.find('=') + 1)) << "\n";
  if (!run.cwd.empty()) script << "cd " << quoted(run.cwd) << " || exit 1\n";
  // The wrapper outlives a Ctrl-C (a trap, which the program does not inherit) and says
  // nothing of how the program ended (its own output goes to /dev/null, the program's to the
  // terminal). The inner shell writes its process id and becomes the program.
  script << "trap : INT QUIT\nexec 3>&2 4>&1 >/dev/null 2>/dev/null\n";
  // (dash reports a killed command on the command's own standard error; a subshell that execs
  // keeps that report on the wrapper's.)
  std::string ignoring;
  if (run.control != nullptr)
    for (int signal : run.control->ignored)
      ignoring += "trap \"\" " + std::to_string(signal) + "; ";
  script << "(exec sh -c '" << ignoring << "echo $$ > \"$0\"; exec \"$@\"' " << quoted(pidFile)
         << " " << quoted(DUPSNOOP_BINARY);
  for (const auto& a : run.args) script << " " << quoted(a);
  script << " >&4 2>&3)\necho $? > " << quoted(status + ".tmp") << "\nmv "
         << quoted(status + ".tmp") << " " << quoted(status) << "\nexec sleep 600\n";
  std::string scriptPath = work.write("run.sh", script.str());

  TmuxSession session(scriptPath);
  std::string tty = session.query("#{pane_tty}");
  auto deadline = Clock::now() + timeLimit;
  auto ended = [&] { return fs::exists(status); };
  pid_t pid = 0;
  auto programPid = [&] {
    if (pid <= 0) pid = static_cast<pid_t>(std::atol(readFile(pidFile).c_str()));
    return pid;
  };
  auto waitForKeyRead = [&] {
    while (Clock::now() < deadline && !ended() && !waitingForKey(tty, programPid())) pause(10);
    return !ended() && waitingForKey(tty, programPid());
  };
  // Waits until the screen stops changing, so that each line is typed into a drawn prompt.
  auto settle = [&] {
    std::string before = session.capture();
    for (int k = 0; k < 50 && Clock::now() < deadline; ++k) {
      pause(20);
      std::string now = session.capture();
      if (now == before) return;
      before = now;
    }
  };
  if (run.watch != nullptr) {
    // The program runs in short slices, stopped in between while the screen is looked at:
    // what it shows for a while is seen however fast the machine runs it.
    while (Clock::now() < deadline && !ended() && programPid() <= 0) pause(1);
    bool done = false;
    std::string lastScreen;
    while (!done && Clock::now() < deadline && !ended() && programPid() > 0) {
      if (kill(programPid(), SIGSTOP) != 0) break;
      pause(5);
      // The terminal takes in what the program wrote before it stopped: on a busy machine
      // that can take longer, so a screen that changed is looked at once it stands still.
      std::string screen = session.visible();
      if (screen != lastScreen) {
        settle();
        screen = session.visible();
      }
      lastScreen = screen;
      // A frame hides the cursor while its rows are written and shows it at its end: a
      // program stopped in the middle of drawing one leaves it hidden, and that look, which
      // lacks the rows not yet written, is not shown to the watch.
      bool drawn = session.query("#{cursor_flag}") == "1";
      if (drawn) done = (*run.watch)(rowsOf(screen));
      kill(programPid(), SIGCONT);
      // Waited for on the processor rather than asleep: on a busy machine a sleeping thread
      // may wake long after, and the program would run on for many slices unseen.
      const auto sliceEnd = Clock::now() + std::chrono::microseconds(1500);
      while (Clock::now() < sliceEnd) {
      }
    }
  } else if (run.control != nullptr) {
    if (waitForKeyRead()) {
      settle();
      for (const auto& key : run.control->keys) session.tmux({"send-keys", "-t", "run", key});
      if (run.control->signal != 0 && programPid() > 0) kill(programPid(), run.control->signal);
      // Asked again while it goes on: the program may leave key mode for a moment just as it
      // is seen in it (its terminal's modes set again after the signal).
      while (!run.control->keysAfter.empty() && !ended() && Clock::now() < deadline) {
        if (!waitForKeyRead()) continue;
        settle();
        for (const auto& key : run.control->keysAfter)
          session.tmux({"send-keys", "-t", "run", key});
        for (int k = 0; k < 100 && !ended(); ++k) pause(20);
      }
    }
  } else {
    for (const auto& line : run.lines) {
      if (!waitForKeyRead()) break;
      settle();
      session.tmux({"send-keys", "-t", "run", "-l", "--", line});
      session.tmux({"send-keys", "-t", "run", "Enter"});
      pause(30);
    }
  }
  while (Clock::now() < deadline && !ended()) pause(10);

  TerminalOutcome outcome{{}, -1};
  if (ended()) outcome.exitCode = std::atoi(readFile(status).c_str());
  termios modes{};
  outcome.echoRestored =
      terminalModes(tty, modes) && (modes.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
  settle();
  outcome.rows = rowsOf(session.capture());
  int history = std::atoi(session.query("#{history_size}").c_str());
  outcome.cursorRow = history + std::atoi(session.query("#{cursor_y}").c_str()) + 1;
  outcome.cursorColumn = std::atoi(session.query("#{cursor_x}").c_str()) + 1;
  return outcome;
}

}  // namespace

Outcome runPiped(const std::vector<std::string>& args, const std::string& input,
                 const std::string& cwd, const std::vector<std::string>& env) {
  std::vector<std::string> argv{DUPSNOOP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> additions{"TERM=dumb"};
  additions.insert(additions.end(), env.begin(), env.end());
  return runProcess(argv, input, cwd, environmentWith({"NO_COLOR"}, additions));
}

Outcome runPipedWithin(std::size_t addressSpaceBytes, const std::vector<std::string>& args,
                       const std::string& input, const std::string& cwd) {
  std::vector<std::string> argv{"prlimit", "--as=" + std::to_string(addressSpaceBytes), "--",
                                DUPSNOOP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, input, cwd, environmentWith({"NO_COLOR"}, {"TERM=dumb"}));
}

Outcome runPipedLimited(const std::vector<std::string>& limits,
                        const std::vector<std::string>& args, const std::string& input,
                        const std::string& cwd) {
  std::vector<std::string> argv{"prlimit"};
  argv.insert(argv.end(), limits.begin(), limits.end());
  argv.push_back("--");
  argv.push_back(DUPSNOOP_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, input, cwd, environmentWith({"NO_COLOR"}, {"TERM=dumb"}));
}

namespace {

// perl is part of every Debian system; it ignores the signal (when asked), blocks it, sends it
// and executes the program, which inherits the ignored action, the blocked mask and the
// pending signal.
Outcome runPipedWithSignalSent(int signal, bool ignored, const std::vector<std::string>& args,
                               const std::string& input, const std::string& cwd) {
  std::vector<std::string> argv{
      "perl",
      "-MPOSIX",
      "-e",
      "my ($s, $ignored) = (shift, shift); "
      "sigaction($s, POSIX::SigAction->new('IGNORE')) or die if $ignored; "
      "sigprocmask(SIG_BLOCK, POSIX::SigSet->new($s)) or die; kill $s, $$; "
      "exec {$ARGV[0]} @ARGV or die",
      std::to_string(signal),
      ignored ? "1" : "0",
      DUPSNOOP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, input, cwd, environmentWith({"NO_COLOR"}, {"TERM=dumb"}));
}

}  // namespace

Outcome runPipedWithSignalWaiting(int signal, const std::vector<std::string>& args,
                                  const std::string& input, const std::string& cwd) {
  return runPipedWithSignalSent(signal, false, args, input, cwd);
}

Outcome runPipedWithSignalIgnored(int signal, const std::vector<std::string>& args,
                                  const std::string& input, const std::string& cwd) {
  return runPipedWithSignalSent(signal, true, args, input, cwd);
}

Outcome runPipedUnreadThenSignalled(int signal, const std::vector<std::string>& args,
                                    const std::string& cwd) {
  std::vector<std::string> argv{DUPSNOOP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = environmentWith({"NO_COLOR"}, {"TERM=dumb"});
  Spawned spawned = spawnPiped(argv, env, cwd);
  if (spawned.pid < 0) return Outcome{{}, std::strerror(spawned.failed), 127};
  close(spawned.toChild);  // no input
  const pid_t pid = spawned.pid;
  const int fromOut = spawned.fromOut, fromErr = spawned.fromErr;
  // The program waits in a write to the pipe: its thread is seen in write(1, ...) twice in a
  // row with bytes in the pipe (where /proc does not tell, the pipe is taken as full once less
  // room is left in it than the smallest write it never splits).
  const int capacity = fcntl(fromOut, F_GETPIPE_SZ);
  const std::string syscallFile = "/proc/" + std::to_string(pid) + "/syscall";
  auto waitingToWrite = [&] {
    int queued = 0;
    if (ioctl(fromOut, FIONREAD, &queued) != 0 || queued == 0) return false;
    std::ifstream state(syscallFile);
    std::string call, fd;
    if (!(state >> call >> fd)) return queued >= capacity - PIPE_BUF;
    return call == "1" && fd == "0x1";
  };
  int status = 0;
  bool ended = false;
  for (auto until = Clock::now() + timeLimit; Clock::now() < until; pause(5)) {
    if (waitingToWrite()) {
      pause(5);
      if (waitingToWrite()) break;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
  }
  bool killed = false;
  if (!ended) {
    kill(pid, signal);
    for (auto until = Clock::now() + timeLimit; !ended && Clock::now() < until; pause(5))
      ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) {
      kill(pid, SIGKILL);
      killed = true;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Outcome outcome{readAll(fromOut), readAll(fromErr), killed ? 128 + SIGKILL : exitCodeOf(status)};
  close(fromOut);
  close(fromErr);
  return outcome;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "dupsnoop-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken permissions away; give them back so that everything can go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& contents) {
  fs::path full = fs::path(path_) / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << contents;
  return full.string();
}

std::string TempDir::mkdir(const std::string& relative) {
  fs::path full = fs::path(path_) / relative;
  fs::create_directories(full);
  return full.string();
}

bool setAttributeFlags(const std::string& path, int flags, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int now = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
  now = on ? now | flags : now & ~flags;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
  close(fd);
  return done;
}

bool terminalAvailable() {
  Outcome probe = runProcess({"tmux", "-V"}, "", "", environmentWith({}, {}));
  return probe.exitCode == 0;
}

TerminalOutcome runInTerminal(const std::vector<std::string>& args,
                              const std::vector<std::string>& lines, const std::string& cwd,
                              const std::vector<std::string>& env) {
  return runTerminal({args, lines, nullptr, cwd, env});
}

TerminalOutcome runInTerminalWatched(const std::vector<std::string>& args, const ScreenWatch& watch,
                                     const std::string& cwd) {
  static const std::vector<std::string> none;
  return runTerminal({args, none, nullptr, cwd, none, &watch});
}

TerminalOutcome runInTerminalControlled(const std::vector<std::string>& args,
                                        const TerminalControl& control, const std::string& cwd) {
  static const std::vector<std::string> none;
  return runTerminal({args, none, &control, cwd, none});
}

}  // namespace dupsnoop::e2e
