/* Makes libraries look uninstalled, for the tests of what the player says
 * when a library it opens on first use is missing: loaded with LD_PRELOAD,
 * it turns a dlopen() of a soname listed in SONIVO_TEST_MISSING_LIBRARIES
 * (separated by colons) into one of a path that does not exist, so the
 * loader's own error comes back. Other names are opened as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void* (*dlopen_fn)(const char*, int);

static int listed(const char* name)
{
    const char* list = getenv("SONIVO_TEST_MISSING_LIBRARIES");
    const size_t n = name ? strlen(name) : 0;
    if (!list || n == 0) return 0;
    for (const char* p = list; *p;) {
        const char* end = strchr(p, ':');
        const size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == n && strncmp(p, name, n) == 0) return 1;
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

void* dlopen(const char* name, int flags)
{
    dlopen_fn next = (dlopen_fn)dlsym(RTLD_NEXT, "dlopen");
    if (!next) return NULL;
    if (!listed(name)) return next(name, flags);
    char missing[4096];
    snprintf(missing, sizeof missing, "/nonexistent/%s", name);
    return next(missing, flags);
}
