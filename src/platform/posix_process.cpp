// The process on POSIX: the console, processor faults and signals, the standard streams.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/posix.h"

namespace platform {
namespace posix {

int WriteToDescriptor(int fd, const char* data, std::size_t n) {
  auto step = [fd](std::size_t, const char* at, std::size_t left, std::size_t& moved) {
    ssize_t done;
    do {
      done = os.write(fd, at, left);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return errno;
    moved = static_cast<std::size_t>(done);
    return 0;
  };
  return WriteFully(step, data, n, ENOSPC);
}

namespace {

void ReportFault(int signal) {
  RemovePendingFile();
  Fault fault = signal == SIGSEGV  ? Fault::InvalidMemoryAccess
                : signal == SIGBUS ? Fault::BusError
                : signal == SIGFPE ? Fault::ArithmeticFault
                                   : Fault::IllegalInstruction;
  std::string_view report = FaultReport(fault);
  WriteToDescriptor(STDOUT_FILENO, report.data(), report.size());
  _exit(2);
}

// An interrupt or termination: the new file goes, then the signal ends the process as usual.
void EndBySignal(int signal) {
  RemovePendingFile();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

// Every signal whose default action ends the process, but those that get a report of their
// own (processor faults), those that are ignored here (a closed reader, a file-size limit) and
// SIGKILL, which nothing can catch. The real-time signals are those the C library leaves free.
std::vector<int> SignalsThatEndTheProcess() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTRAP,   SIGABRT, SIGUSR1, SIGUSR2,
                              SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS};
#if defined(SIGSTKFLT)
  signals.push_back(SIGSTKFLT);
#endif
#if defined(SIGIO)
  signals.push_back(SIGIO);
#endif
#if defined(SIGPWR)
  signals.push_back(SIGPWR);
#endif
#if defined(SIGRTMIN)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
#endif
  return signals;
}

// Descriptors 0, 1 and 2 that are not open would be taken by the first files opened, and the
// console would then read or write them.
void OpenMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) _exit(2);  // a file of the run would take the stream's place
    if (null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

alignas(16) char faultStack[64 * 1024];

}  // namespace
}  // namespace posix

void native::ConsoleWrite(const void* data, std::size_t n) {
  (void)posix::WriteToDescriptor(STDOUT_FILENO, static_cast<const char*>(data), n);
}

ConsoleInput native::ConsoleRead(unsigned char& byte) {
  while (true) {
    ssize_t done = os.read(STDIN_FILENO, &byte, 1);
    if (done == 1) return ConsoleInput::Byte;
    if (done == 0) return ConsoleInput::End;
    if (errno != EINTR) return ConsoleInput::Failed;
  }
}

unsigned ProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void KeepFreedMemory() {
#if defined(__GLIBC__)
  // The C library gives the free top of a heap back once it passes this many bytes.
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

void PrepareProcess() {
  using namespace posix;
  OpenMissingStandardStreams();
  stack_t stack{};
  stack.ss_sp = faultStack;
  stack.ss_size = sizeof faultStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = ReportFault;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
  // Signals that end the process remove the new file of a target first; one that the caller
  // had set to be ignored stays ignored.
  action.sa_handler = EndBySignal;
  action.sa_flags = 0;
  for (int signal : SignalsThatEndTheProcess()) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      sigaction(signal, &action, nullptr);
    }
  }
  // A reader that went away makes console writes fail, which is ignored, and a file-size
  // limit makes a write fail, which is reported, instead of either ending the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void EndProcess(int status) {
  _exit(status);
}

}  // namespace platform
