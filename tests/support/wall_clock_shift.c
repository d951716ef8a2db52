// Preloaded into the program under test: shifts its wall clock (CLOCK_REALTIME, gettimeofday,
// time) by the whole seconds written in the file TEMBREL_WALL_CLOCK_SHIFT_FILE names ("-3600"),
// read again at most every 200 ms, as when the member sets the system clock. The monotonic and
// boot-time clocks, and with them every timer and sleep, run on untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

static clock_gettime_fn real_clock_gettime(void) {
  static _Atomic(clock_gettime_fn) fn;
  clock_gettime_fn f = atomic_load(&fn);
  if (!f) {
    f = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    atomic_store(&fn, f);
  }
  return f;
}

static long shift_seconds(void) {
  static _Atomic long shift;
  static _Atomic long long read_at_ms = -1000000;
  struct timespec mono;
  real_clock_gettime()(CLOCK_MONOTONIC, &mono);
  const long long now_ms = (long long)mono.tv_sec * 1000 + mono.tv_nsec / 1000000;
  if (now_ms - atomic_load(&read_at_ms) >= 200) {
    atomic_store(&read_at_ms, now_ms);
    const char* path = getenv("TEMBREL_WALL_CLOCK_SHIFT_FILE");
    FILE* f = path ? fopen(path, "re") : NULL;
    long value = 0;
    if (f) {
      if (fscanf(f, "%ld", &value) == 1) atomic_store(&shift, value);
      fclose(f);
    }
  }
  return atomic_load(&shift);
}

int clock_gettime(clockid_t id, struct timespec* ts) {
  const int r = real_clock_gettime()(id, ts);
  if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) ts->tv_sec += shift_seconds();
  return r;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz) {
  (void)tz;
  struct timespec ts;
  const int r = clock_gettime(CLOCK_REALTIME, &ts);
  if (r == 0) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
  }
  return r;
}

time_t time(time_t* out) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}
