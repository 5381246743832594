// A program run as a child process with its standard streams on pipes, for
// tests of the programs as a user starts them: what they print, their exit
// status, and how they take a signal sent while they run.
//
//   ChildProcess child({path, "--help"}, {"TERM", "LANG=C"});  // TERM unset
//   int status = child.Wait(10000);   // exit code, 128 + signal, -1 timed out
//   child.Out(), child.Err()
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

class ChildProcess {
 public:
  // Runs the program argv[0] (a path). `environment` changes the test's own
  // environment: "NAME=VALUE" sets, a bare "NAME" removes. `input` is what
  // the program reads on standard input, which then ends.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
               const std::string& input = "") {
    std::vector<std::string> settings = Environment(environment);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& s : settings) envp.push_back(s.data());
    envp.push_back(nullptr);
    Start([&] {
      execve(args[0], args.data(), envp.data());
      return 127;
    }, input);
  }

  // Runs `body` in a forked copy of the test (its result is the exit code).
  ChildProcess(const std::function<int()>& body, const std::string& input = "") {
    Start(body, input);
  }

  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseReaders();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

  // Reads until `text` shows as a whole line's start or middle on stdout
  // (or stderr), with the rest of its line, or time runs out.
  bool WaitFor(const std::string& text, int milliseconds, bool onStderr = false) {
    auto end = Deadline(milliseconds);
    const std::string& seen = onStderr ? err_ : out_;
    auto found = [&] {
      size_t at = seen.find(text);
      return at != std::string::npos && seen.find('\n', at) != std::string::npos;
    };
    while (!found()) {
      if (!ReadSome(Left(end)) && (Left(end) == 0 || (outFd_ < 0 && errFd_ < 0))) return found();
    }
    return true;
  }

  void Signal(int signal) { kill(pid_, signal); }

  // The exit status, 128 + the signal that ended it, or -1 when it still
  // ran after `milliseconds` (it is then killed).
  int Wait(int milliseconds) {
    auto end = Deadline(milliseconds);
    while (ReadSome(Left(end))) {
    }
    for (;;) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        while (ReadSome(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Left(end) <= 0) return -1;
      usleep(5000);
    }
  }

 private:
  using Clock = std::chrono::steady_clock;

  static std::vector<std::string> Environment(const std::vector<std::string>& changes) {
    std::vector<std::string> settings;
    for (char** s = environ; *s != nullptr; ++s) settings.push_back(*s);
    for (const std::string& change : changes) {
      std::string name = change.substr(0, change.find('='));
      for (size_t i = 0; i < settings.size();) {
        if (settings[i].compare(0, name.size() + 1, name + "=") == 0) settings.erase(settings.begin() + i);
        else ++i;
      }
      if (change.find('=') != std::string::npos) settings.push_back(change);
    }
    return settings;
  }

  void Start(const std::function<int()>& body, const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
      std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      _exit(body());
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
      // the child ended without reading: its status tells
    }
    close(in[1]);
    outFd_ = out[0];
    errFd_ = err[0];
  }

  static Clock::time_point Deadline(int milliseconds) {
    return Clock::now() + std::chrono::milliseconds(milliseconds);
  }
  static int Left(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  }

  // One read from whichever pipe has data; false when both have ended or
  // nothing came in time.
  bool ReadSome(int milliseconds) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    if (poll(fds, 2, milliseconds) <= 0) return false;
    bool any = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      int& fd = i == 0 ? outFd_ : errFd_;
      if (n <= 0) {
        close(fd);
        fd = -1;
      } else {
        (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
      }
      any = true;
    }
    return any;
  }

  void CloseReaders() {
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
    outFd_ = errFd_ = -1;
  }

  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
};
