// A child for the Windows process tests. Its arguments are steps, done in order:
//   out N      N lines "line <i>" on standard output
//   err TEXT   TEXT and a line end on standard error
//   burst N    N bytes of 'x' on standard output, then at once the next step
//   sleep MS   sleeps
//   exit CODE  ends with CODE
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string step = argv[i];
        const char* value = argv[i + 1];
        if (step == "out") {
            for (int n = 0; n < std::atoi(value); ++n) {
                std::printf("line %d\n", n);
            }
            std::fflush(stdout);
        } else if (step == "err") {
            std::fprintf(stderr, "%s\n", value);
            std::fflush(stderr);
        } else if (step == "burst") {
            const std::string chunk(std::atoi(value), 'x');
            std::fwrite(chunk.data(), 1, chunk.size(), stdout);
            std::fflush(stdout);
        } else if (step == "sleep") {
            Sleep(static_cast<DWORD>(std::atoi(value)));
        } else if (step == "exit") {
            std::exit(std::atoi(value));
        }
    }
    return 0;
}
