// GLib hands every message to one writer per process; ours drops them.
#include <glib.h>

#include "platform/library_logs.hpp"

namespace tembrel::platform {

void silence_library_logs() {
  g_log_set_writer_func([](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
                        nullptr, nullptr);
  g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
}

}  // namespace tembrel::platform
