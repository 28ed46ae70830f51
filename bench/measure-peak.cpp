// Runs a command and writes its peak resident memory and exit status to a
// file:
//
//   quilm-measure-peak RESULT COMMAND [ARG...]
//
// A child's peak (ru_maxrss) starts at its parent's resident size when it
// is forked, and exec keeps that figure, so a command started from a
// Python process reports at least the interpreter's 14 MiB. This program
// is the small parent that keeps the figure honest.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quilm-measure-peak RESULT COMMAND [ARG...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return 2;
  std::FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) return 2;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(result, "%ld %d\n", usage.ru_maxrss, code);
  return std::fclose(result) == 0 ? 0 : 2;
}
