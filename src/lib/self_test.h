// The automation self-test's hook point, armed as the setup hook's last step.
#pragma once
#include "platform/app.h"

namespace velkor {

// Arms the automation self-test when its environment variable is set. Never fails.
void arm_self_test(platform::AppHandle app);

}  // namespace velkor
