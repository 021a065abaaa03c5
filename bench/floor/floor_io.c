#include "floor_io.h"

#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char* read_whole(const char* path, size_t* size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NULL;
  struct stat status;
  char* bytes = NULL;
  if (fstat(fd, &status) == 0 && (bytes = malloc((size_t)status.st_size + 1))) {
    size_t done = 0;
    while (done < (size_t)status.st_size) {
      ssize_t n = read(fd, bytes + done, (size_t)status.st_size - done);
      if (n <= 0) break;
      done += (size_t)n;
    }
    *size = done;
  }
  close(fd);
  return bytes;
}

int floor_read(const char* path) {
  size_t size = 0;
  char* bytes = read_whole(path, &size);
  if (!bytes) return 1;
  /* Use the bytes, or the compiler may drop the buffer. */
  volatile char last = size ? bytes[size - 1] : 0;
  (void)last;
  free(bytes);
  return 0;
}

static int write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n <= 0) return 1;
    bytes += n;
    size -= (size_t)n;
  }
  return 0;
}

int floor_update(const char* path) {
  size_t size = 0;
  char* bytes = read_whole(path, &size);
  if (!bytes) return 1;
  char temporary[4096], folder[4096];
  snprintf(temporary, sizeof temporary, "%s.tmp", path);
  snprintf(folder, sizeof folder, "%s", path);
  unlink(temporary);
  int failed = 1;
  int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    failed = write_all(fd, bytes, size) || fsync(fd) != 0;
    failed = close(fd) != 0 || failed;
  }
  free(bytes);
  if (failed || rename(temporary, path) != 0) return 1;
  int directory = open(dirname(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return 1;
  failed = fsync(directory) != 0;
  close(directory);
  return failed;
}
