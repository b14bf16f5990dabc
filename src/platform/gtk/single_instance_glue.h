#pragma once
#include <memory>

#include "platform/gtk/gtk_app.h"
#include "platform/single_instance.h"

namespace velkor::platform::gtk {

// Accepts later starts for the life of the process (the lock must outlive the process's loop).
void serve_second_instances(const std::shared_ptr<GtkApp>& app, InstanceLock& lock);

}  // namespace velkor::platform::gtk
