// Makes chosen calloc calls of code linked into the test binary fail, and
// tracks the blocks they hand out, to test out-of-memory paths and leaks.
// Only callocs whose caller lies in this executable count (the library is
// linked in statically); those of the C/C++/OpenMP runtimes pass untouched.
#pragma once

namespace alloc_failure {

// False in sanitizer builds and under valgrind, whose runtimes own the
// allocator: there nothing is interposed and tests of out-of-memory paths
// skip themselves.
bool available();

class Scope {
public:
    // Counts this binary's callocs from now on; the one at `failAt`
    // (0-based) returns null. A negative index fails none.
    explicit Scope(long failAt);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    long callocs() const;      // counted so far
    long outstanding() const;  // blocks handed out since arming and not freed yet
    bool failed() const;       // whether the chosen call has happened
};

}  // namespace alloc_failure
