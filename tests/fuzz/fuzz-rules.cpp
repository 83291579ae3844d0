// Rules files through the validation programs' reader: the input becomes
// validate1.py in a scratch directory; the reader must give back exactly the
// text, or refuse it (a NUL byte) with one line on standard error.
#include "fuzzing.h"

#include <cstring>
#include <unistd.h>

#include "validation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        char scratch[] = "/tmp/qk-fuzz-rules-XXXXXX";
        if (!mkdtemp(scratch) || chdir(scratch) != 0)
            abort();
        ready = true;
    }
    if (size > 65536)
        return 0;
    FILE *file = fopen("validate1.py", "wb");
    if (!file || fwrite(data, 1, size, file) != size || fclose(file) != 0)
        abort();
    // The refusal's line goes nowhere; the fuzzer's own reports stay.
    fflush(stderr);
    int saved = dup(2);
    FILE *sink = fopen("/dev/null", "w");
    dup2(fileno(sink), 2);
    char *rules = read_rules();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(sink);
    bool has_nul = memchr(data, '\0', size) != nullptr;
    if (has_nul != (rules == nullptr))
        abort();
    if (rules && (strlen(rules) != size || memcmp(rules, data, size) != 0))
        abort();
    free(rules);
    return 0;
}
