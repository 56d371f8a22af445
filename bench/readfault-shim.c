/* A shared library for LD_PRELOAD that makes chosen sectors of one file
 * unreadable and counts the read attempts made on that file, whichever
 * program makes them (read, pread, pread64).
 *
 *   READFAULT_FILE     the file (a card image) whose reads are watched
 *   READFAULT_SECTORS  a file of bad 512-byte sector numbers, one a line, sorted
 *   READFAULT_COUNT    the counts are appended here at exit: "reads=N failed=M"
 *
 * A read that touches a bad sector fails whole with EIO, as the drive map's
 * bad= faults do. Built by bench/backup-reads.sh. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static dev_t target_dev;
static ino_t target_ino;
static int ready;
static uint64_t *bad;
static size_t nbad;
static unsigned long long reads, failed;

static void load(void) __attribute__((constructor));
static void load(void) {
  const char *file = getenv("READFAULT_FILE"), *list = getenv("READFAULT_SECTORS");
  struct stat st;
  if (!file || stat(file, &st) != 0) return;
  target_dev = st.st_dev;
  target_ino = st.st_ino;
  FILE *f = list ? fopen(list, "r") : NULL;
  if (f) {
    size_t room = 0;
    unsigned long long s;
    while (fscanf(f, "%llu", &s) == 1) {
      if (nbad == room) {
        room = room ? room * 2 : 256;
        bad = realloc(bad, room * sizeof *bad);
        if (!bad) abort();
      }
      bad[nbad++] = s;
    }
    fclose(f);
  }
  ready = 1;
}

static void report(void) __attribute__((destructor));
static void report(void) {
  const char *out = getenv("READFAULT_COUNT");
  if (!ready || !out) return;
  FILE *f = fopen(out, "a");
  if (!f) return;
  fprintf(f, "reads=%llu failed=%llu\n", reads, failed);
  fclose(f);
}

static int watched(int fd) {
  struct stat st;
  return ready && fstat(fd, &st) == 0 && st.st_dev == target_dev && st.st_ino == target_ino;
}

/* Whether [offset, offset + n) touches a bad sector. */
static int hits(uint64_t offset, size_t n) {
  if (n == 0 || nbad == 0) return 0;
  const uint64_t first = offset / 512, last = (offset + n - 1) / 512;
  size_t lo = 0, hi = nbad;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (bad[mid] < first) lo = mid + 1;
    else hi = mid;
  }
  return lo < nbad && bad[lo] <= last;
}

static int refused(int fd, off_t offset, size_t n) {
  if (!watched(fd)) return 0;
  ++reads;
  if (!hits((uint64_t)offset, n)) return 0;
  ++failed;
  errno = EIO;
  return 1;
}

ssize_t read(int fd, void *buf, size_t n) {
  static ssize_t (*real)(int, void *, size_t);
  if (!real) real = (ssize_t (*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
  if (ready && watched(fd)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && refused(fd, at, n)) return -1;
  }
  return real(fd, buf, n);
}

ssize_t pread(int fd, void *buf, size_t n, off_t offset) {
  static ssize_t (*real)(int, void *, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  if (refused(fd, offset, n)) return -1;
  return real(fd, buf, n, offset);
}

ssize_t pread64(int fd, void *buf, size_t n, off_t offset) {
  static ssize_t (*real)(int, void *, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  if (refused(fd, offset, n)) return -1;
  return real(fd, buf, n, offset);
}
