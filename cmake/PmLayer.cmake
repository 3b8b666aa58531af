# A layer of the stand-in (or the overlay library's import stub) shows the
# layers above it only its API: the code is built with hidden visibility, so
# a shared library's dynamic symbol table holds only what its include/
# headers mark PM_API (doscalls/api.h) and the APIENTRY calls; PmLayer.map
# keeps the C++ runtime's copies local too. tests/layering checks both the
# symbols and the include directions from the build.
function(pm_layer target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/PmLayer.map)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/PmLayer.map)
  endif()
endfunction()
