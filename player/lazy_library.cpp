// Opening a library by its soname on first use and looking up its functions.
#include "lazy_library.h"

#include <dlfcn.h>

namespace player {

namespace {

std::string loader_error()
{
    const char* text = dlerror();
    return text ? text : "unknown error";
}

}  // namespace

bool lazy_library::open()
{
    if (tried_) return usable_;
    tried_ = true;
    // RTLD_LOCAL keeps the library's names out of the lookup of everything
    // loaded later; RTLD_NOW fails here rather than at a first call.
    handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    usable_ = handle_ != nullptr;
    if (!usable_) failure_ = loader_error();
    return usable_;
}

void* lazy_library::lookup(const char* name)
{
    if (!open()) return nullptr;
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        failure_ = loader_error();
        usable_ = false;
    }
    return address;
}

}  // namespace player
