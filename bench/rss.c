/* bench_rss: runs a program and records its peak resident set size.
 *
 *   bench_rss OUTFILE PROGRAM [ARGS...]
 *
 * Writes "maxrss_kib=<n> cpu_s=<user + system seconds>" to OUTFILE and ends with the program's exit status (128 + the
 * signal when it was killed). Peak RSS is inherited across fork and exec, so a program
 * started straight from the Python driver would report at least the interpreter's own
 * size; started from this small C program it reports its own figure plus this program's
 * few hundred KiB. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_rss OUTFILE PROGRAM [ARGS...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("bench_rss: fork");
    return 127;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    fprintf(stderr, "bench_rss: %s: %s\n", argv[2], strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("bench_rss: wait4");
      return 127;
    }
  }
  FILE* f = fopen(argv[1], "w");
  if (f) {
    fprintf(f, "maxrss_kib=%ld cpu_s=%.3f\n", usage.ru_maxrss,
            (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
    fclose(f);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
