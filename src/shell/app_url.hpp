#pragma once
// Addresses of the program's own pages, under its URI scheme (kAppOrigin).
#include <string>
#include <string_view>

namespace tembrel::shell {

// The address a window loads for a page path of the program's own ("index.html", "/welcome?x=1").
std::string app_url(std::string_view app_path);

// Whether an address is one of the program's own pages: the origin exactly, alone or followed by
// a path. Loading, events to pages, the scheme's answers and navigation all ask this one check.
bool is_app_url(std::string_view uri);

}  // namespace tembrel::shell
