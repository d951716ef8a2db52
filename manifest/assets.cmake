# The asset table: the interface's built files when there are any (ui/dist), else the small page
# of manifest/placeholder, compressed with the brotli tool while the program is built.
find_program(TEMBREL_BROTLI_TOOL brotli REQUIRED)
if(EXISTS ${CMAKE_SOURCE_DIR}/ui/dist/index.html)
  set(TEMBREL_ASSET_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
else()
  set(TEMBREL_ASSET_DIR ${CMAKE_SOURCE_DIR}/manifest/placeholder)
endif()
file(GLOB_RECURSE tembrel_asset_files CONFIGURE_DEPENDS ${TEMBREL_ASSET_DIR}/*)
set(tembrel_asset_cpp ${CMAKE_BINARY_DIR}/generated/manifest/asset_data.cpp)
add_custom_command(
  OUTPUT ${tembrel_asset_cpp}
  COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${TEMBREL_ASSET_DIR} -DOUT=${tembrel_asset_cpp}
          -DBROTLI=${TEMBREL_BROTLI_TOOL} -DWORK=${CMAKE_BINARY_DIR}/generated/manifest/br
          -P ${CMAKE_SOURCE_DIR}/manifest/gen_assets.cmake
  DEPENDS ${tembrel_asset_files} ${CMAKE_SOURCE_DIR}/manifest/gen_assets.cmake
  COMMENT "Compressing the interface's files into the asset table"
  VERBATIM)
target_sources(tembrel_manifest PRIVATE ${tembrel_asset_cpp})
