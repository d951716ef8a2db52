# Third-party libraries, all from Debian packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 REQUIRED CONFIG COMPONENTS url)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(JPEG REQUIRED)  # libjpeg-turbo through its libjpeg API

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)  # gio-unix: desktop entries
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 x11-xcb xcb xscrnsaver xi xrandr xext xtst xcb-randr xcb-shm)
# Input sensing talks XCB (with XInput 2 and the screen saver's idle clock): errors come back per
# request instead of through Xlib's process-wide handlers.
pkg_check_modules(XCBINPUT REQUIRED IMPORTED_TARGET xcb xcb-xinput xcb-screensaver)
pkg_check_modules(GTKLIBS REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify)

# date/tz: header-only use with the system time-zone database.
find_path(DATE_INCLUDE_DIR date/tz.h REQUIRED)
find_library(DATE_TZ_LIBRARY NAMES date-tz REQUIRED)

add_library(tembrel_thirdparty INTERFACE)
add_library(tembrel::thirdparty ALIAS tembrel_thirdparty)
target_link_libraries(tembrel_thirdparty INTERFACE
  Threads::Threads Boost::headers Boost::url nlohmann_json::nlohmann_json fmt::fmt
  OpenSSL::SSL OpenSSL::Crypto SQLite::SQLite3 PkgConfig::SODIUM ${DATE_TZ_LIBRARY})
target_include_directories(tembrel_thirdparty INTERFACE ${DATE_INCLUDE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(tembrel_thirdparty INTERFACE
  BOOST_ASIO_NO_DEPRECATED USE_OS_TZDB=1 HAS_REMOTE_API=0 ONLY_C_LOCALE=0)

add_library(tembrel::curl ALIAS CURL::libcurl)
add_library(tembrel::archive ALIAS PkgConfig::ARCHIVE)
add_library(tembrel::brotli ALIAS PkgConfig::BROTLI)
add_library(tembrel::secret ALIAS PkgConfig::SECRET)
add_library(tembrel::gio ALIAS PkgConfig::GIO)
add_library(tembrel::idn2 ALIAS PkgConfig::IDN2)
add_library(tembrel::x11 ALIAS PkgConfig::X11LIBS)
add_library(tembrel::jpeg ALIAS JPEG::JPEG)
add_library(tembrel::gtk ALIAS PkgConfig::GTKLIBS)
add_library(tembrel::xcb_input ALIAS PkgConfig::XCBINPUT)

if(TEMBREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TEMBREL_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
