/* The floors of the whole-process figures: a plain C program that links
   nothing of ours.

     floor                               start and exit
     floor read FILE                     read FILE into one fresh malloc
     floor update FILE                   read FILE, write a temporary, fsync, rename, fsync the folder
     floor measure RESULT PROGRAM ARG... run PROGRAM, write its time in ms and peak memory in kB to RESULT

   A child's peak memory (ru_maxrss) counts the memory of the process it was
   started from: a vfork'd child carries its parent's whole peak through exec.
   So the bench starts programs through this small program, which forks them
   and measures them itself. */
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "floor_io.h"

static double now_ms(void) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return (double)at.tv_sec * 1e3 + (double)at.tv_nsec / 1e6;
}

static int measure(const char* result, char** argv) {
  double begin = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
  double elapsed = now_ms() - begin;
  FILE* out = fopen(result, "w");
  if (!out) return 1;
  fprintf(out, "%.4f %ld\n", elapsed, usage.ru_maxrss);
  if (fclose(out) != 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int main(int argc, char** argv) {
  if (argc == 1) return 0;
  if (argc >= 4 && strcmp(argv[1], "measure") == 0) return measure(argv[2], argv + 3);
  if (argc != 3) return 2;
  if (strcmp(argv[1], "read") == 0) return floor_read(argv[2]);
  if (strcmp(argv[1], "update") == 0) return floor_update(argv[2]);
  return 2;
}
