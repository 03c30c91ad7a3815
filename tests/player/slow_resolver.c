/* A stand-in for a name server that does not answer, for the tests of the
 * network timeout: loaded with LD_PRELOAD, it makes every lookup of a name
 * ending in ".slow.test" take 20 seconds and fail; other names go to the
 * system's resolver. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

typedef int (*getaddrinfo_fn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    static const char slow[] = ".slow.test";
    const size_t n = node ? strlen(node) : 0;
    if (n >= sizeof slow - 1 && strcmp(node + n - (sizeof slow - 1), slow) == 0) {
        sleep(20);
        return EAI_NONAME;
    }
    getaddrinfo_fn next = (getaddrinfo_fn)dlsym(RTLD_NEXT, "getaddrinfo");
    return next ? next(node, service, hints, res) : EAI_FAIL;
}
