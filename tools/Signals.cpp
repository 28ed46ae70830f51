#include "Signals.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quilm {
namespace tool {

namespace {

constexpr std::array<int, 5> SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// What the handler may touch: plain memory, changed only while the signals
// are blocked. An empty path: nothing to remove. One path per guard.
char removedPaths[RemovalOnSignal::MAX_GUARDS][4096];
std::array<struct sigaction, SIGNALS.size()> previous;
// Which slots guards hold; the handlers are installed while any does.
std::mutex guardsMutex;
bool slotTaken[RemovalOnSignal::MAX_GUARDS];
int guards = 0;

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : SIGNALS) sigaddset(&set, signal);
  return set;
}

void setRemovedPath(int slot, const std::string& path) {
  const sigset_t blocked = handledSignals();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
  char* removedPath = removedPaths[slot];
  const std::size_t length = std::min(path.size(), sizeof removedPaths[slot] - 1);
  std::memcpy(removedPath, path.data(), length);
  removedPath[length] = '\0';
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

const char* messageFor(int signal) {
  switch (signal) {
    case SIGINT:
      return "quilm-mp4: interrupted (SIGINT): the partial output is removed\n";
    case SIGTERM:
      return "quilm-mp4: terminated (SIGTERM): the partial output is removed\n";
    case SIGHUP:
      return "quilm-mp4: hung up (SIGHUP): the partial output is removed\n";
    case SIGPIPE:
      return "quilm-mp4: standard output closed (SIGPIPE): the partial output is removed\n";
    case SIGXFSZ:
      return "quilm-mp4: file size limit exceeded (SIGXFSZ): the partial output is removed\n";
    default:
      return "quilm-mp4: signal: the partial output is removed\n";
  }
}

// Only async-signal-safe calls: unlink, write, sigaction, raise.
extern "C" void removeAndEnd(int signal) {
  for (const char* removedPath : removedPaths) {
    if (removedPath[0] != '\0') ::unlink(removedPath);
  }
  const char* message = messageFor(signal);
  const ssize_t ignored = ::write(STDERR_FILENO, message, std::strlen(message));
  static_cast<void>(ignored);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  // Delivered once the handler returns, since the signal is blocked while it runs.
  ::raise(signal);
}

void installHandlers() {
  struct sigaction action {};
  action.sa_handler = removeAndEnd;
  // Every one of them is held off while the handler runs, so the file is
  // removed once and the line is written once.
  action.sa_mask = handledSignals();
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
    ::sigaction(SIGNALS[i], nullptr, &previous[i]);
    if (previous[i].sa_handler != SIG_IGN) ::sigaction(SIGNALS[i], &action, nullptr);
  }
}

// The first free slot; the tool never holds more guards than there are.
int takeSlot() {
  for (int slot = 0; slot < RemovalOnSignal::MAX_GUARDS; ++slot) {
    if (!slotTaken[slot]) {
      slotTaken[slot] = true;
      return slot;
    }
  }
  std::abort();
}

}  // namespace

RemovalOnSignal::RemovalOnSignal() {
  const std::lock_guard<std::mutex> lock(guardsMutex);
  slot_ = takeSlot();
  setRemovedPath(slot_, std::string());
  if (guards++ == 0) installHandlers();
}

RemovalOnSignal::~RemovalOnSignal() {
  const std::lock_guard<std::mutex> lock(guardsMutex);
  setRemovedPath(slot_, std::string());
  slotTaken[slot_] = false;
  if (--guards == 0) {
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) ::sigaction(SIGNALS[i], &previous[i], nullptr);
  }
}

void RemovalOnSignal::arm(const std::string& path) { setRemovedPath(slot_, path); }

void RemovalOnSignal::disarm() { setRemovedPath(slot_, std::string()); }

}  // namespace tool
}  // namespace quilm
