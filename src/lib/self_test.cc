#include "lib/self_test.h"

namespace velkor {

// The self-test is not built yet: nothing is armed.
void arm_self_test(platform::AppHandle) {}

}  // namespace velkor
