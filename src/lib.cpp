#include "lib.h"

namespace corvessa {

int run(int /*argc*/, char** /*argv*/) { return 0; }

}  // namespace corvessa
