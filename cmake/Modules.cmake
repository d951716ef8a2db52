# tembrel_module(NAME DIRS <dirs...> DEPS <modules or targets...> [PRIVATE_DEPS <...>]
#                [TEST_DEPS <...>] [EXCLUDE <subfolders...>])
#
# Makes the static library tembrel_<NAME> from every .cpp below DIRS (minus the EXCLUDEd
# subfolders of the first one, tests and benchmarks), and from the tests below DIR the binaries
#   <NAME>_unit_tests (*_test.cpp), <NAME>_integration_tests (*_itest.cpp) and
#   <NAME>_x11_tests (*_xtest.cpp, run inside the throw-away desktop), plus <NAME>_bench (*_bench.cpp).
# A module without any source of its own is an interface library. PRIVATE_DEPS are linked without
# handing their headers on (the operating-system libraries a module wraps); TEST_DEPS are linked
# into the module's tests and benchmarks only (fakes, the headless shell).
set(TEMBREL_KNOWN_MODULES "" CACHE INTERNAL "")
# Modules that only tests may link: a production library naming one of them in DEPS is an error.
set(TEMBREL_TEST_ONLY_MODULES platform_fake shell_headless)

function(_tembrel_resolve_deps out)
  set(result "")
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "::")
      list(APPEND result ${dep})
    else()
      list(APPEND result tembrel_${dep})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Test code is compiled without optimisation: it is built far more often than it runs long, and
# the library code it drives keeps its own -O2.
function(tembrel_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# Precompiled headers: the standard library, fmt, nlohmann-json and Asio's core take several
# seconds to read in every batch, the bulk of a clean build; read once per kind of target instead.
# Only outside headers, never our own, so a source still has to include what it uses. A precompiled
# header holds only where the flags match (optimisation level, PIC or PIE), hence one per kind:
#   lib   (the module libraries), test (the test binaries, -O0, with gtest), bench (the benchmarks).
# GCC falls back to reading the headers where a target's flags differ, so a mismatch costs time,
# never correctness.
set(TEMBREL_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <cstring> <deque>
  <expected> <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span> <string>
  <string_view> <system_error> <thread> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/use_awaitable.hpp> <boost/asio/this_coro.hpp> <boost/asio/as_tuple.hpp>
  <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/async_result.hpp> <boost/asio/any_completion_handler.hpp>
  <boost/asio/associated_executor.hpp> <boost/asio/associated_cancellation_slot.hpp>
  <boost/asio/cancellation_signal.hpp> <boost/asio/cancellation_type.hpp>
  <boost/system/error_code.hpp>)

# tembrel_precompile(TARGET lib|test|bench): the first target of a kind builds the header, the
# others reuse it.
function(tembrel_precompile target kind)
  if(NOT TEMBREL_PRECOMPILED_HEADERS)
    return()
  endif()
  get_property(donor GLOBAL PROPERTY TEMBREL_PCH_DONOR_${kind})
  if(donor)
    target_precompile_headers(${target} REUSE_FROM ${donor})
    return()
  endif()
  set(headers ${TEMBREL_PCH_HEADERS})
  if(kind STREQUAL "test")
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  elseif(kind STREQUAL "bench")
    list(APPEND headers <benchmark/benchmark.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
  set_property(GLOBAL PROPERTY TEMBREL_PCH_DONOR_${kind} ${target})
endfunction()

function(tembrel_module name)
  cmake_parse_arguments(M "" "" "DIRS;DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  set(all_cpp "")
  foreach(d IN LISTS M_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND all_cpp ${found})
  endforeach()
  list(GET M_DIRS 0 first)
  set(dir ${CMAKE_SOURCE_DIR}/${first})
  foreach(ex IN LISTS M_EXCLUDE)
    list(FILTER all_cpp EXCLUDE REGEX "^${dir}/${ex}/")
  endforeach()
  set(lib_src ${all_cpp})
  list(FILTER lib_src EXCLUDE REGEX "_(test|itest|xtest|bench)\\.cpp$")
  foreach(dep IN LISTS M_DEPS M_PRIVATE_DEPS)
    if(dep IN_LIST TEMBREL_TEST_ONLY_MODULES)
      message(FATAL_ERROR "module ${name} links ${dep}, which only tests may link (use TEST_DEPS)")
    endif()
  endforeach()
  _tembrel_resolve_deps(deps ${M_DEPS})
  _tembrel_resolve_deps(private_deps ${M_PRIVATE_DEPS})
  _tembrel_resolve_deps(test_deps ${M_TEST_DEPS})

  if(lib_src)
    add_library(tembrel_${name} STATIC ${lib_src})
    target_link_libraries(tembrel_${name} PUBLIC ${deps} PRIVATE ${private_deps})
    target_include_directories(tembrel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
    tembrel_precompile(tembrel_${name} lib)
  else()
    if(private_deps)
      message(FATAL_ERROR "module ${name} has no sources to link ${M_PRIVATE_DEPS} privately")
    endif()
    add_library(tembrel_${name} INTERFACE)
    target_link_libraries(tembrel_${name} INTERFACE ${deps})
    target_include_directories(tembrel_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  endif()

  if(NOT TEMBREL_BUILD_TESTS)
    return()
  endif()
  foreach(kind unit integration x11)
    if(kind STREQUAL "unit")
      set(suffix test)
    elseif(kind STREQUAL "integration")
      set(suffix itest)
    else()
      set(suffix xtest)
    endif()
    set(test_src ${all_cpp})
    list(FILTER test_src INCLUDE REGEX "_${suffix}\\.cpp$")
    if(test_src)
      set(bin ${name}_${kind}_tests)
      add_executable(${bin} ${test_src})
      target_link_libraries(${bin} PRIVATE tembrel_${name} ${test_deps} tembrel_testsupport tembrel_testmain GTest::gtest GTest::gmock)
      tembrel_test_code(${bin})
      tembrel_precompile(${bin} test)
      if(kind STREQUAL "x11")
        add_test(NAME ${bin} COMMAND ${CMAKE_SOURCE_DIR}/scripts/offline-desktop-run.sh $<TARGET_FILE:${bin}>)
      else()
        add_test(NAME ${bin} COMMAND ${bin})
      endif()
      set_tests_properties(${bin} PROPERTIES LABELS ${kind} TIMEOUT 600)
    endif()
  endforeach()
  set(bench_src ${all_cpp})
  list(FILTER bench_src INCLUDE REGEX "_bench\\.cpp$")
  if(bench_src AND TEMBREL_BUILD_BENCHMARKS)
    add_executable(${name}_bench ${bench_src})
    target_link_libraries(${name}_bench PRIVATE tembrel_${name} ${test_deps} tembrel_testsupport benchmark::benchmark benchmark::benchmark_main)
    tembrel_precompile(${name}_bench bench)
  endif()
endfunction()
