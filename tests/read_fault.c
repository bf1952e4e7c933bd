/* read_fault.c: a library that the tool tests preload into the qelt command
   to spoil its input part way: once QELT_FAULT_AFTER bytes have been read
   from files other than the standard streams, in turn (read) or at any
   position (pread, on several threads at once), reading fails with EIO
   (QELT_FAULT=error) or waits until a signal ends the process
   (QELT_FAULT=stall). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static long long bytes_read;

/* How many of `count` bytes may still be read; -1 (errno set) once the
   fault has struck. */
static long long allowance(int fd, size_t count) {
    const char *after = getenv("QELT_FAULT_AFTER");
    if (!after || fd <= 2) return (long long)count;
    long long limit = atoll(after);
    long long done = __atomic_load_n(&bytes_read, __ATOMIC_RELAXED);
    if (done >= limit) {
        const char *fault = getenv("QELT_FAULT");
        if (fault && strcmp(fault, "stall") == 0)
            for (;;) pause();
        errno = EIO;
        return -1;
    }
    return (long long)count > limit - done ? limit - done : (long long)count;
}

static ssize_t counted(int fd, ssize_t got) {
    if (got > 0 && fd > 2) __atomic_add_fetch(&bytes_read, got, __ATOMIC_RELAXED);
    return got;
}

ssize_t read(int fd, void *buffer, size_t count) {
    static ssize_t (*real)(int, void *, size_t);
    if (!real) real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    long long n = allowance(fd, count);
    return n < 0 ? -1 : counted(fd, real(fd, buffer, (size_t)n));
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
    static ssize_t (*real)(int, void *, size_t, off_t);
    if (!real) real = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    long long n = allowance(fd, count);
    return n < 0 ? -1 : counted(fd, real(fd, buffer, (size_t)n, offset));
}

ssize_t pread64(int fd, void *buffer, size_t count, off64_t offset) {
    static ssize_t (*real)(int, void *, size_t, off64_t);
    if (!real) real = (ssize_t(*)(int, void *, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
    long long n = allowance(fd, count);
    return n < 0 ? -1 : counted(fd, real(fd, buffer, (size_t)n, offset));
}
