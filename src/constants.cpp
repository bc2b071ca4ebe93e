#include "constants.h"

#include <cstddef>

namespace corvessa::constants {

namespace {
// Reads through volatile pointers so the compiler cannot fold the plain text back into the binary.
std::string reveal(const unsigned char* data, const unsigned char* mask, std::size_t n) {
    std::string out(n, '\0');
    const volatile unsigned char* d = data;
    const volatile unsigned char* m = mask;
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(d[i] ^ m[i]);
    return out;
}
}  // namespace

#include "constants_generated.inc"

}  // namespace corvessa::constants
