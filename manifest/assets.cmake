# The asset table: the interface (ui/) is built with its own tool chain into the build folder, and
# every file of that build is compressed with the brotli tool into the program.
find_program(TEMBREL_BROTLI_TOOL brotli REQUIRED)
find_program(TEMBREL_NODE node REQUIRED)
find_program(TEMBREL_NPM npm REQUIRED)
set(TEMBREL_PRIVACY_POLICY_URL "https://tembrel.io/privacy" CACHE STRING "Address of the full privacy policy (https, path /privacy)")
set(TEMBREL_PRIVACY_CONTACT_EMAIL "privacy@tembrel.io" CACHE STRING "Address for questions about the member's data")
set(TEMBREL_MAKER_NAME "Tembrel Software GmbH" CACHE STRING "The maker's legal name, shown by About")
set(TEMBREL_MAKER_ADDRESS "Musterstraße 1, 10115 Berlin, Germany" CACHE STRING "The maker's postal address, shown by About")

set(tembrel_ui ${CMAKE_SOURCE_DIR}/ui)
set(TEMBREL_ASSET_DIR ${CMAKE_BINARY_DIR}/generated/ui-dist)
file(GLOB_RECURSE tembrel_ui_sources CONFIGURE_DEPENDS ${tembrel_ui}/src/* ${tembrel_ui}/public/*)
# The declarations the build writes from the program's command table (apps/CMakeLists.txt) are
# types only, which the bundle never reads; the table's program is built from this bundle.
list(FILTER tembrel_ui_sources EXCLUDE REGEX "^${tembrel_ui}/src/generated/")

# The interface's packages, from its lockfile (npm writes node_modules/.package-lock.json last), once
# for every build tree.
add_custom_command(
  OUTPUT ${tembrel_ui}/node_modules/.package-lock.json
  COMMAND ${CMAKE_COMMAND} -DNPM=${TEMBREL_NPM} -DUI=${tembrel_ui} -P ${CMAKE_CURRENT_LIST_DIR}/install_ui_packages.cmake
  WORKING_DIRECTORY ${tembrel_ui}
  DEPENDS ${tembrel_ui}/package.json ${tembrel_ui}/package-lock.json ${CMAKE_CURRENT_LIST_DIR}/install_ui_packages.cmake
  COMMENT "Installing the interface's packages"
  VERBATIM)
add_custom_command(
  OUTPUT ${TEMBREL_ASSET_DIR}/index.html
  COMMAND ${CMAKE_COMMAND} -E env TEMBREL_PRIVACY_POLICY_URL=${TEMBREL_PRIVACY_POLICY_URL}
          TEMBREL_PRIVACY_CONTACT_EMAIL=${TEMBREL_PRIVACY_CONTACT_EMAIL}
          "TEMBREL_MAKER_NAME=${TEMBREL_MAKER_NAME}" "TEMBREL_MAKER_ADDRESS=${TEMBREL_MAKER_ADDRESS}"
          ${TEMBREL_NODE} build.mjs --out ${TEMBREL_ASSET_DIR}
  WORKING_DIRECTORY ${tembrel_ui}
  DEPENDS ${tembrel_ui_sources} ${tembrel_ui}/build.mjs ${tembrel_ui}/components.txt
          ${tembrel_ui}/node_modules/.package-lock.json
  COMMENT "Building the interface"
  VERBATIM)

set(tembrel_asset_cpp ${CMAKE_BINARY_DIR}/generated/manifest/asset_data.cpp)
add_custom_command(
  OUTPUT ${tembrel_asset_cpp}
  COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${TEMBREL_ASSET_DIR} -DOUT=${tembrel_asset_cpp}
          -DBROTLI=${TEMBREL_BROTLI_TOOL} -DWORK=${CMAKE_BINARY_DIR}/generated/manifest/br
          -P ${CMAKE_SOURCE_DIR}/manifest/gen_assets.cmake
  DEPENDS ${TEMBREL_ASSET_DIR}/index.html ${CMAKE_SOURCE_DIR}/manifest/gen_assets.cmake
  COMMENT "Compressing the interface's files into the asset table"
  VERBATIM)
target_sources(tembrel_manifest PRIVATE ${tembrel_asset_cpp})
