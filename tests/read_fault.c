/* read_fault.c: a library that the tool tests preload into the qelt command
   to spoil its input part way: once QELT_FAULT_AFTER bytes have been read
   from files other than the standard streams, read fails with EIO
   (QELT_FAULT=error) or waits until a signal ends the process
   (QELT_FAULT=stall). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long long bytes_read;

ssize_t read(int fd, void *buffer, size_t count) {
    static ssize_t (*real_read)(int, void *, size_t);
    if (!real_read) real_read = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    const char *after = getenv("QELT_FAULT_AFTER");
    if (!after || fd <= 2) return real_read(fd, buffer, count);
    long long limit = atoll(after);
    if (bytes_read >= limit) {
        const char *fault = getenv("QELT_FAULT");
        if (fault && strcmp(fault, "stall") == 0)
            for (;;) pause();
        errno = EIO;
        return -1;
    }
    if ((long long)count > limit - bytes_read) count = (size_t)(limit - bytes_read);
    ssize_t got = real_read(fd, buffer, count);
    if (got > 0) bytes_read += got;
    return got;
}
