# Installs the interface's packages from its lockfile unless they are already installed from it.
# The source tree's node_modules serves every build tree: a second build (the sanitizer build)
# must not reinstall it while the first build's tests use it.
# Usage: cmake -DNPM=path -DUI=folder -P install_ui_packages.cmake
set(marker "${UI}/node_modules/.package-lock.json")
set(install TRUE)
if(EXISTS "${marker}")
  file(TIMESTAMP "${marker}" marker_time "%s")
  file(TIMESTAMP "${UI}/package-lock.json" lock_time "%s")
  file(TIMESTAMP "${UI}/package.json" package_time "%s")
  if(marker_time GREATER_EQUAL lock_time AND marker_time GREATER_EQUAL package_time)
    set(install FALSE)
  endif()
endif()
if(install)
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error WORKING_DIRECTORY "${UI}"
                  COMMAND_ERROR_IS_FATAL ANY)
else()
  # Newer than the lockfile for the build tool as well.
  file(TOUCH_NOCREATE "${marker}")
endif()
