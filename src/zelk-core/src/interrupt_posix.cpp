#include "interrupt.h"

#include <csignal>

namespace zelk {

namespace {

volatile std::sig_atomic_t noted_signal = 0;

constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP};

// Every watched signal gets its default back, so a second request of any kind (a Ctrl-C, then
// the terminal closing) ends the program at once. sigaction is safe in a handler.
void note_signal(int number) {
  noted_signal = number;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int each : watched) sigaction(each, &fallback, nullptr);
}

}  // namespace

void watch_interrupts() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait of the program's own wakes up and can look at the request.
  action.sa_flags = 0;
  for (int number : watched) {
    struct sigaction current {};
    // A watch already noting this signal keeps it; one already reset by a request stays reset.
    if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == note_signal) continue;
    if (noted_signal == 0) sigaction(number, &action, nullptr);
  }
}

bool interrupt_requested() { return noted_signal != 0; }

int interrupt_exit_code() { return noted_signal != 0 ? 128 + noted_signal : 0; }

}  // namespace zelk
