// What the fuzz targets share: start-up, sanitizer defaults, and a cap on the
// interpreter's single allocations, so that a hostile text that asks for
// gigabytes meets MemoryError instead of the fuzzer's memory limit.
#ifndef QK_FUZZING_H
#define QK_FUZZING_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qkembed.h"

// The largest single allocation the interpreter gets (also bounds the work of
// one operation on big numbers or long texts).
static const size_t fuzz_block_limit = 1 << 20;

struct FuzzDomain {
    PyMemAllocatorDomain domain;
    PyMemAllocatorEx base;
};
static FuzzDomain fuzz_domains[] = {{PYMEM_DOMAIN_RAW, {}}, {PYMEM_DOMAIN_MEM, {}}, {PYMEM_DOMAIN_OBJ, {}}};

static void *fuzz_malloc(void *ctx, size_t size)
{
    FuzzDomain *d = static_cast<FuzzDomain *>(ctx);
    return size > fuzz_block_limit ? nullptr : d->base.malloc(d->base.ctx, size);
}

static void *fuzz_calloc(void *ctx, size_t count, size_t size)
{
    FuzzDomain *d = static_cast<FuzzDomain *>(ctx);
    return size && count > fuzz_block_limit / size ? nullptr : d->base.calloc(d->base.ctx, count, size);
}

static void *fuzz_realloc(void *ctx, void *block, size_t size)
{
    FuzzDomain *d = static_cast<FuzzDomain *>(ctx);
    return size > fuzz_block_limit ? nullptr : d->base.realloc(d->base.ctx, block, size);
}

static void fuzz_free(void *ctx, void *block)
{
    FuzzDomain *d = static_cast<FuzzDomain *>(ctx);
    d->base.free(d->base.ctx, block);
}

// Starts the interpreter (once), caps its allocations and runs `setup` in
// __main__; a failing set-up ends the process.
static inline void fuzz_start(const char *setup)
{
    QK_Init(nullptr);
    for (FuzzDomain &d : fuzz_domains) {
        PyMem_GetAllocator(d.domain, &d.base);
        PyMemAllocatorEx hook = {&d, fuzz_malloc, fuzz_calloc, fuzz_realloc, fuzz_free};
        PyMem_SetAllocator(d.domain, &hook);
    }
    if (setup && QK_Run_Codestr(QK_STATEMENT, setup, nullptr, nullptr, nullptr) != 0) {
        PyErr_Print();
        abort();
    }
}

// The library's contract after every call: 0 leaves nothing pending, -1 an
// error. Clears the error.
static inline void fuzz_check(int rc, const char *what)
{
    bool pending = PyErr_Occurred() != nullptr;
    if ((rc == 0 && pending) || (rc != 0 && !pending)) {
        fprintf(stderr, "%s returned %d with %s pending\n", what, rc, pending ? "an error" : "nothing");
        if (pending)
            PyErr_Print();
        abort();
    }
    PyErr_Clear();
}

// Modules that a fuzzed name may not import: every import not already done
// fails (reloads too, since they look their module up again).
static const char fuzz_no_imports[] =
    "import sys\n"
    "class _NoImports(object):\n"
    "    def find_spec(self, name, path=None, target=None):\n"
    "        raise ImportError('no imports while fuzzing: %r' % (name,))\n"
    "    def find_module(self, name, path=None):\n"
    "        raise ImportError('no imports while fuzzing: %r' % (name,))\n"
    "sys.meta_path.insert(0, _NoImports())\n";

extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1:detect_odr_violation=0";
}

#include "../sanitizer/default-options.h"

#endif
