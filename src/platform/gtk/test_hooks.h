// Hooks for the desktop smoke tests, off unless their environment variables are set:
//   VELKOR_LOADED_FILE=path        touched each time the main page has loaded and painted (used by
//                                  ./dev run and the start-up benchmark as the "page loaded" mark)
//   VELKOR_TEST_SCRIPT=path        evaluated in the main page after its first load; also enables
//                                  the page command "test:emit" {event, payloads} that emits each
//                                  payload in order from a worker thread, and "test:answer"
//                                  {json} that answers that JSON text, its member order kept, or
//                                  {error} that fails with that text; with after_ms it answers
//                                  that many milliseconds later from a worker thread
//   VELKOR_TEST_WINDOW_URL=url     after the main page's first load, opens a second window on
//                                  this address the way capture windows are opened
#pragma once
#include <string>

#include "platform/gtk/gtk_app.h"

namespace velkor::platform::gtk {

void enable_test_hooks(GtkApp& app);
void main_page_loaded(GtkApp& app);
// Answers a test command; false when `name` is not one.
bool handle_test_command(GtkApp& app, const std::string& name, Json& args, const Responder& respond);

}  // namespace velkor::platform::gtk
