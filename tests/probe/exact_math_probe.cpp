// Evaluates one of the own double functions on arguments read from standard
// input (hex floats, one per line) and prints the results the same way, so a
// high-precision reference outside this process can check them.
// Usage: exact_math_probe cos|sin < arguments
#include <cstdio>
#include <cstring>

#include "engine/exact_math.h"

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "cos") != 0 && std::strcmp(argv[1], "sin") != 0)) {
        std::fprintf(stderr, "usage: %s cos|sin < hex arguments\n", argv[0]);
        return 2;
    }
    const bool cosine = std::strcmp(argv[1], "cos") == 0;
    double x;
    while (std::scanf("%la", &x) == 1)
        std::printf("%a\n", cosine ? speech::exact::cos(x) : speech::exact::sin(x));
    return 0;
}
