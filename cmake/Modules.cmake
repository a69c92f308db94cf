# Every folder of the core is one module: its sources are globbed, tests (*_test.cc)
# and benchmarks stay out of the library and are collected by tests/ and bench/.
function(zv_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cc)
    list(FILTER found EXCLUDE REGEX "_test\\.cc$")
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The launcher's icon, from which every system's forms are made.
set(zv_app_icon ${CMAKE_SOURCE_DIR}/icons/128x128.png)

# The library `zornivel_embedded`: the page's build output, the icon and the
# bridge script, Brotli-compressed into the program at build time by
# `embedder` (a placeholder page when frontend/dist has not been built).
function(zv_embedded_page embedder)
  set(page_dir ${CMAKE_SOURCE_DIR}/frontend/dist)
  set(bridge_script ${CMAKE_SOURCE_DIR}/frontend/src/shell/bridge.js)
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${page_dir}/*)
  set(page_cc ${CMAKE_BINARY_DIR}/generated/embedded_page.cc)
  set(page_bin ${CMAKE_BINARY_DIR}/generated/embedded_page.bin)
  add_custom_command(
    OUTPUT ${page_cc} ${page_bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${embedder} ${page_dir} ${zv_app_icon} ${bridge_script} ${page_cc} ${page_bin}
    DEPENDS ${embedder} ${page_files} ${zv_app_icon} ${bridge_script}
    COMMENT "Embedding the page")
  set_source_files_properties(${page_cc} PROPERTIES OBJECT_DEPENDS ${page_bin})
  add_library(zornivel_embedded STATIC ${page_cc})
  target_include_directories(zornivel_embedded PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()
