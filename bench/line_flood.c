/* Writes N lines of 69 bytes to standard error, one write per line like a decoder's log. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int write_all(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(2, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

int main(int argc, char** argv) {
    const long count = argc > 1 ? atol(argv[1]) : 1000000;
    char line[128];
    for (long i = 0; i < count; ++i) {
        const int len = snprintf(line, sizeof line,
                                 "[h264 @ 0x5581c0a1b2c0] error while decoding MB %4ld %4ld, bs %6ld\n",
                                 i % 120, i % 68, i % 1000000);
        if (len <= 0 || write_all(line, (size_t)len) != 0) return 1;
    }
    return 0;
}
