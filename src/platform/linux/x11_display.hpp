#pragma once
// Connecting to the X server without waiting on one that never answers: xcb_connect waits for the
// server's greeting without a time limit, so a display that accepts connections and then says
// nothing would hold the caller for good.
#include <xcb/xcb.h>

#include <chrono>
#include <optional>
#include <string>

namespace tembrel::platform::linux_impl {

using X11Deadline = std::chrono::steady_clock::time_point;

// Whether the server of `display` (DISPLAY when null) answers the opening of a connection before
// `deadline`. Displays on other machines are not checked (true).
bool x11_display_answers(const char* display, X11Deadline deadline);

// xcb_connect once the display has answered in time; nothing (no connection) otherwise.
xcb_connection_t* connect_x11(const char* display, int* screen, X11Deadline deadline);

// The reply to request `sequence` (to be freed), waited for until `deadline`: xcb's own reply calls
// wait without a limit, and a server that another client grabbed answers nobody else meanwhile.
// Nothing on time-out, on an error reply and on a broken connection; `settled` (when given) tells
// an error reply from the other two, after which the connection is best dropped (the reply may
// still come).
void* x11_reply(xcb_connection_t* c, unsigned int sequence, X11Deadline deadline, bool* settled = nullptr);

// A text property of the display's first root window (such as AT_SPI_BUS), when the display
// answers in time and the property is set.
std::optional<std::string> x11_root_text_property(const char* name, X11Deadline deadline);

}  // namespace tembrel::platform::linux_impl
