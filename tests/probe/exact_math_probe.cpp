// Evaluates one of the own double functions on arguments read from standard
// input (hex floats, one per line; pow reads x and y on each line) and prints
// the results the same way, so a high-precision reference outside this
// process can check them.
// Usage: exact_math_probe cos|sin|exp|log|log10|pow < arguments
#include <cstdio>
#include <cstring>

#include "engine/exact_math.h"

namespace {

namespace exact = speech::engine::exact;

struct Unary {
    const char* name;
    double (*f)(double);
};

const Unary kUnary[] = {
    {"cos", [](double x) { return exact::cos(x); }},     {"sin", [](double x) { return exact::sin(x); }},
    {"exp", [](double x) { return exact::exp(x); }},     {"log", [](double x) { return exact::log(x); }},
    {"log10", [](double x) { return exact::log10(x); }},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "pow") == 0) {
        double x, y;
        while (std::scanf("%la %la", &x, &y) == 2) std::printf("%a\n", exact::pow(x, y));
        return 0;
    }
    for (const Unary& u : kUnary) {
        if (argc == 2 && std::strcmp(argv[1], u.name) == 0) {
            double x;
            while (std::scanf("%la", &x) == 1) std::printf("%a\n", u.f(x));
            return 0;
        }
    }
    std::fprintf(stderr, "usage: %s cos|sin|exp|log|log10|pow < hex arguments\n", argv[0]);
    return 2;
}
