#include "server/shutdown.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/error.h"

namespace varnok::shutdown {
namespace {

constexpr const char* kTarget = "varnok_server::shutdown";

std::atomic<bool> g_installed{false};
sem_t g_signals;

// Runs in signal context: sem_post is one of the few things allowed there.
extern "C" void on_signal(int) {
  int saved = errno;
  sem_post(&g_signals);
  errno = saved;
}

Result<void> install(mpsc::Sender<Signal> sender) {
  if (g_installed.exchange(true)) return Error("Ctrl-C error: Ctrl-C signal handler already registered");
  if (sem_init(&g_signals, 0, 0) != 0) return Error("Ctrl-C error: Unexpected system error");
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0)
    return Error("Ctrl-C error: Unexpected system error");
  try {
    // Lives as long as the process: a signal may arrive at any moment until
    // exit, so there is no point at which it could be joined.
    std::thread([sender = std::move(sender)]() mutable {
      pthread_setname_np(pthread_self(), "ctrl-c");
      for (;;) {
        if (sem_wait(&g_signals) != 0) {
          if (errno == EINTR) continue;
          log::error(kTarget, "Critical system error while waiting for Ctrl-C");
          return;
        }
        // A full channel means a stop is already asked for.
        (void)sender.try_send(Signal{});
      }
    }).detach();
  } catch (const std::system_error&) {
    return Error("Ctrl-C error: Unexpected system error");
  }
  return {};
}

}  // namespace

Result<mpsc::Receiver<Signal>> install_signal() {
  auto [sender, receiver] = mpsc::channel<Signal>(1);
  auto result = install(std::move(sender));
  if (!result) return result.error().context("could not install shutdown handler");
  return std::move(receiver);
}

void wait_for_stop(mpsc::Receiver<Signal>& signals, const SimControl& control) {
  for (;;) {
    auto received = signals.recv_for(kStopFlagPoll);
    if (received.ok() || received.error().kind == mpsc::RecvError::Kind::Closed) return;
    if (control.stop.load(std::memory_order_acquire)) return;
  }
}

bool stop_and_join_server(ServerHandle handle) { return handle.shutdown(); }

}  // namespace varnok::shutdown
