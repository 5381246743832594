// Ctrl-C, SIGTERM and SIGHUP while a DOS program runs on the host command
// line. A signal never cuts a file operation in half: it is only noted when
// it comes, and the run ends at the next point where the program itself
// takes its abort key, a key look (INT 16h 11h) or a key wait. At those
// points no file operation of the program is under way, so every file it
// has been writing is complete or untouched. A run that never looks for a
// key again runs to its end. Either way the process then ends with status
// 128 + the signal number, as a shell reports a program a signal ended.
#include <signal.h>

#include <cstring>

#include "platform/host/vpc_internal.h"

namespace vpc::detail {
namespace {

volatile sig_atomic_t g_held = 0;
bool g_installed = false;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

void Note(int signal) {
  if (g_held == 0) g_held = signal;
}

}  // namespace

void HoldSignals() {
  if (g_installed) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = Note;
  action.sa_flags = SA_RESTART;   // host file calls go on undisturbed
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
  g_held = 0;
  g_installed = true;
}

void ReleaseSignals() {
  if (!g_installed) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_installed = false;
}

int HeldSignal() { return g_held; }

void EndIfInterrupted() {
  if (g_held != 0) EndRun(kStatusSignalBase + g_held, "exit");
}

}  // namespace vpc::detail
