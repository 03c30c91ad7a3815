// A shared library the player opens only when a feature first needs it
// (TLS for https://, the ALSA output, the MPRIS interface), so that a run
// without that feature starts without the dynamic loader mapping and
// relocating it. The library is named by its soname; its functions are
// looked up into pointers typed from the library's own headers.
#pragma once

#include <string>

namespace player {

class lazy_library {
public:
    // `soname` (e.g. "libssl.so.3") must outlive the object: a literal.
    explicit lazy_library(const char* soname) : soname_(soname) {}
    lazy_library(const lazy_library&) = delete;
    lazy_library& operator=(const lazy_library&) = delete;

    // Opens the library on the first call; later calls give the same answer.
    // False when it is not installed or lacks a function looked up with
    // resolve(); failure() then says why. One thread at a time: the player
    // opens each library from the thread that uses the feature.
    bool open();

    // Looks up `name` into `function`: false (and the library counts as
    // missing from then on) when it is not there.
    template <typename F>
    bool resolve(const char* name, F*& function)
    {
        void* address = lookup(name);
        function = reinterpret_cast<F*>(address);
        return address != nullptr;
    }

    // True once open() succeeded: asks without opening.
    bool is_open() const { return usable_; }
    const char* soname() const { return soname_; }
    // The loader's reason for the last failure, for messages.
    const std::string& failure() const { return failure_; }

private:
    void* lookup(const char* name);

    const char* soname_;
    // Once opened, the library stays mapped for the rest of the run.
    void* handle_ = nullptr;
    bool tried_ = false;
    bool usable_ = false;
    std::string failure_;
};

}  // namespace player
