#include "e2e/tmux_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace dupsnoop::e2e {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string shellQuoted(const std::string& text) {
  std::string result(1, '\'');
  for (char c : text) {
    if (c == '\'')
      result.append("'\\''");
    else
      result.push_back(c);
  }
  result.push_back('\'');
  return result;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    pause(10);
  }
  return condition();
}

}  // namespace

TmuxRun::TmuxRun(const std::vector<std::string>& args, const std::string& cwd, int columns,
                 int rows, Job job, const std::string& term)
    : job_(job) {
  std::string pattern = (fs::temp_directory_path() / "dupsnoop-tmux-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  socket_ = "dupsnoop-tmux-" + fs::path(dir_).filename().string();
  std::ostringstream script;
  script << "unset NO_COLOR\n";
  if (!cwd.empty()) script << "cd " << shellQuoted(cwd) << " || exit 1\n";
  std::string termSet;
  if (!term.empty()) termSet.append("TERM=").append(shellQuoted(term)).append(" ");
  // The program's command line, as typed at the shell's prompt: sh writes its own process id,
  // which the program then takes over.
  std::ostringstream typedLine;
  typedLine << termSet;
  // The wrapper goes on after the program, so that it cannot hand its process over to it.
  if (job == Job::UnderShellThroughScript) typedLine << "sh -c '\"$@\"; exit $?' wrapper ";
  typedLine << "sh -c "
            << shellQuoted("echo $$ > " + shellQuoted(dir_ + "/pid") + "; exec \"$0\" \"$@\"")
            << " " << shellQuoted(DUPSNOOP_BINARY);
  for (const auto& a : args) typedLine << " " << shellQuoted(a);
  typedLine << " 2>" << shellQuoted(dir_ + "/stderr");
  if (job == Job::UnderShellInBackground) typedLine << " &";
  const std::string typed = typedLine.str();
  if (job != Job::Alone) {
    script << "PS1='$ ' exec bash --norc --noprofile --noediting -i\n";
    std::ofstream(dir_ + "/run.sh") << script.str();
    tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y",
          std::to_string(rows), "-s", "run", "sh " + shellQuoted(dir_ + "/run.sh")});
    tmux({"set-option", "-t", "run", "window-size", "manual"});
    tty_ = query("#{pane_tty}");
    waitFor([&] { return rowWith(this->rows(), "$") >= 0; });
    type(typed);
    keys({"Enter"});
    return;
  }
  // The program runs as a shell's job runs it: in a process group of its own that has the
  // terminal, so that Ctrl-C and Ctrl-Z reach it alone and a stop is one that something can
  // continue (the system refuses Ctrl-Z's stop to a group no job control watches). perl, part
  // of every Debian system, makes the job, waits for its end (not for its stops) and ends
  // with its status as a shell shows it.
  script << termSet << "perl -MPOSIX -e '"
         << "my $pidFile = shift; $SIG{TTOU} = q(IGNORE); my $pid = fork() // die; "
         << "if ($pid == 0) { setpgid(0, 0); tcsetpgrp(0, getpgrp()); $SIG{TTOU} = q(DEFAULT); "
         << "open(my $f, q(>), $pidFile) or die; print $f qq($$\\n); close($f); "
         << "exec {$ARGV[0]} @ARGV or die } "
         << "setpgid($pid, $pid); waitpid($pid, 0); my $status = $?; tcsetpgrp(0, getpgrp()); "
         << "exit(WIFSIGNALED($status) ? 128 + WTERMSIG($status) : WEXITSTATUS($status))' "
         << shellQuoted(dir_ + "/pid") << " " << shellQuoted(DUPSNOOP_BINARY);
  for (const auto& a : args) script << " " << shellQuoted(a);
  script << " 2>" << shellQuoted(dir_ + "/stderr") << "\n";
  script << "echo $? > " << shellQuoted(dir_ + "/status.tmp") << "\nmv "
         << shellQuoted(dir_ + "/status.tmp") << " " << shellQuoted(dir_ + "/status")
         << "\nexec sleep 600\n";
  std::ofstream(dir_ + "/run.sh") << script.str();
  tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y",
        std::to_string(rows), "-s", "run", "sh " + shellQuoted(dir_ + "/run.sh")});
  tmux({"set-option", "-t", "run", "window-size", "manual"});
  tty_ = query("#{pane_tty}");
}

TmuxRun::~TmuxRun() {
  std::string socketPath = query("#{socket_path}");
  tmux({"kill-server"});
  if (socketPath.find(socket_) != std::string::npos) unlink(socketPath.c_str());
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string TmuxRun::tmux(const std::vector<std::string>& args) {
  std::string command = "env -u TMUX tmux -L " + shellQuoted(socket_);
  for (const auto& a : args) {
    command.push_back(' ');
    command.append(shellQuoted(a));
  }
  command += " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

std::string TmuxRun::query(const std::string& format) {
  std::string text = tmux({"display-message", "-p", "-t", "run", format});
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool TmuxRun::ended() {
  if (job_ != Job::Alone) {
    // Reaped by the shell, or ended and not reaped yet: an interactive shell may leave a job of
    // the background that ended while it waited for a line until its next command.
    if (pid() <= 0) return false;
    if (kill(pid(), 0) != 0) return true;
    std::string stat = readFile("/proc/" + std::to_string(pid()) + "/stat");
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  }
  return fs::exists(dir_ + "/status");
}

int TmuxRun::pid() {
  if (pid_ <= 0) pid_ = std::atoi(readFile(dir_ + "/pid").c_str());
  return pid_;
}

bool TmuxRun::keyMode() {
  int fd = open(tty_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios modes{};
  bool raw = tcgetattr(fd, &modes) == 0 && (modes.c_lflag & (ICANON | ECHO)) == 0;
  close(fd);
  return raw;
}

bool TmuxRun::waitForKeyRead() {
  auto reading = [&] {
    if (ended() || !keyMode() || pid() <= 0) return false;
    std::istringstream call(readFile("/proc/" + std::to_string(pid()) + "/syscall"));
    long number = -1;
    std::string first;
    if (!(call >> number >> first)) return false;
    // Blocked reading standard input, or waiting in poll for it (and for its own wake-up;
    // after a stop the system goes on with the poll as restart_syscall).
    if (number == SYS_poll || number == SYS_ppoll || number == SYS_restart_syscall) return true;
    return number == SYS_read && std::strtoul(first.c_str(), nullptr, 16) == 0;
  };
  if (!waitFor(reading)) return false;
  // The screen settled: two captures alike.
  std::vector<std::string> before = rows();
  for (int k = 0; k < 50; ++k) {
    pause(30);
    std::vector<std::string> now = rows();
    if (now == before) return true;
    before = now;
  }
  return true;
}

bool TmuxRun::waitUntilStopped() {
  return waitFor([&] {
    std::string stat = readFile("/proc/" + std::to_string(pid()) + "/stat");
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
  });
}

bool TmuxRun::waitForText(const std::string& text) {
  return waitFor([&] { return rowWith(rows(), text) >= 0; });
}

void TmuxRun::keys(const std::vector<std::string>& names) {
  for (const auto& name : names) tmux({"send-keys", "-t", "run", name});
}

void TmuxRun::type(const std::string& literal) {
  tmux({"send-keys", "-t", "run", "-l", "--", literal});
}

void TmuxRun::typeLine(const std::string& literal) {
  type(literal);
  keys({"Enter"});
}

bool TmuxRun::killFromTheShell() {
  typeLine("jobs");
  if (!waitForText("Stopped")) return false;
  typeLine("kill %1");
  return waitUntilGone();
}

void TmuxRun::signal(int signal) {
  if (pid() > 0) kill(pid(), signal);
}

void TmuxRun::resize(int columns, int rows) {
  tmux({"resize-window", "-t", "run", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

void TmuxRun::scribble(const std::string& bytes) {
  int fd = open(tty_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, bytes.data(), bytes.size()) < 0) {
  }
  close(fd);
}

std::vector<std::string> TmuxRun::rows() {
  std::istringstream text(tmux({"capture-pane", "-p", "-t", "run"}));
  std::vector<std::string> result;
  for (std::string line; std::getline(text, line);) {
    line.erase(line.find_last_not_of(' ') + 1);
    result.push_back(line);
  }
  return result;
}

int TmuxRun::cursorRow() { return std::atoi(query("#{cursor_y}").c_str()) + 1; }
int TmuxRun::cursorColumn() { return std::atoi(query("#{cursor_x}").c_str()) + 1; }
std::string TmuxRun::title() { return query("#{pane_title}"); }

int TmuxRun::waitForEnd() {
  if (!waitFor([&] { return ended(); }, std::chrono::seconds(60))) return -1;
  return std::atoi(readFile(dir_ + "/status").c_str());
}

bool TmuxRun::waitUntilGone() {
  return waitFor([&] { return ended(); });
}

std::string TmuxRun::standardError() { return readFile(dir_ + "/stderr"); }

int rowWith(const std::vector<std::string>& rows, const std::string& text) {
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (rows[r].find(text) != std::string::npos) return static_cast<int>(r) + 1;
  return -1;
}

}  // namespace dupsnoop::e2e
