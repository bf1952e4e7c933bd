/* c_api_check.c: a C program built against the public header and the shared
 * library; checks the record layout and a few answers of the frame. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "qelt.h"

#ifndef EXPECTED_RECORD_SIZE
#define EXPECTED_RECORD_SIZE (sizeof(void *) == 4 ? 56u : 88u)
#endif

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures++;
    }
}

int main(void) {
    const unsigned char digits[] = "123456789";
    const unsigned char wiki[] = "Wikipedia";
    check(sizeof(codec_stream) == EXPECTED_RECORD_SIZE, "sizeof(codec_stream)");
    check(offsetof(codec_stream, reserved) + sizeof(uint32_t) <= sizeof(codec_stream),
          "reserved is the last field");
    check(strcmp(qeltVersion(), "1.0.4") == 0, "qeltVersion");
    check(crc32(0, digits, 9) == 0xCBF43926u, "crc32 of 123456789");
    check(adler32(1, wiki, 9) == 0x11E60398u, "adler32 of Wikipedia");
    check(crc32(12345, NULL, 7) == 0, "crc32 of null");
    check(adler32(12345, NULL, 7) == 1, "adler32 of null");
    printf("record size %u, version %s: %s\n", (unsigned)sizeof(codec_stream), qeltVersion(),
           failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
