# What makes a rebuild cheap without being needed for a build: a compiler
# cache and a fast linker, each used when Debian's package is installed and
# left out otherwise.

# ---- Compiler cache (ccache) ------------------------------------------------
# Paths under the base folder are hashed relative to it and the build folder
# is not hashed, so a fresh clone in another folder on the same machine finds
# the objects of earlier builds. Depend mode takes the included files from the
# compiler's own dependency output: a miss costs no extra preprocessor run.
set(VXO_CCACHE AUTO CACHE STRING "Compile through ccache: AUTO (when installed), ON or OFF")
set_property(CACHE VXO_CCACHE PROPERTY STRINGS AUTO ON OFF)
if(NOT VXO_CCACHE STREQUAL "OFF" AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(VXO_CCACHE_PROGRAM ccache)
  if(VXO_CCACHE_PROGRAM)
    # The deepest folder holding both the sources and the build.
    set(vxo_ccache_base ${PROJECT_SOURCE_DIR})
    string(FIND "${PROJECT_BINARY_DIR}/" "${vxo_ccache_base}/" vxo_at)
    while(NOT vxo_at EQUAL 0 AND NOT vxo_ccache_base STREQUAL "/")
      get_filename_component(vxo_ccache_base ${vxo_ccache_base} DIRECTORY)
      string(FIND "${PROJECT_BINARY_DIR}/" "${vxo_ccache_base}/" vxo_at)
    endwhile()
    if(vxo_ccache_base STREQUAL "/")
      # Rewriting every system header's path would only cost hits.
      set(vxo_ccache_base "")
    endif()
    set(vxo_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${vxo_ccache_base}
                     CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1 ${VXO_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${vxo_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${vxo_launcher})
    message(STATUS "Compiler cache: ${VXO_CCACHE_PROGRAM} (base folder ${vxo_ccache_base})")
  elseif(VXO_CCACHE STREQUAL "ON")
    message(FATAL_ERROR "VXO_CCACHE=ON but ccache was not found (Debian package ccache)")
  endif()
endif()

# ---- Linker -----------------------------------------------------------------
# mold, else lld, else the compiler's default; VXO_LINKER names one outright
# ("default" keeps the compiler's).
set(VXO_LINKER AUTO CACHE STRING "Linker: AUTO, mold, lld, gold, bfd or default")
if(NOT VXO_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  if(VXO_LINKER STREQUAL "AUTO")
    set(vxo_linkers mold lld)
  else()
    set(vxo_linkers ${VXO_LINKER})
  endif()
  foreach(vxo_ld IN LISTS vxo_linkers)
    check_linker_flag(CXX "-fuse-ld=${vxo_ld}" VXO_LINKER_${vxo_ld}_WORKS)
    if(VXO_LINKER_${vxo_ld}_WORKS)
      add_link_options(-fuse-ld=${vxo_ld})
      message(STATUS "Linker: ${vxo_ld}")
      break()
    elseif(NOT VXO_LINKER STREQUAL "AUTO")
      message(FATAL_ERROR "VXO_LINKER=${VXO_LINKER} does not link here")
    endif()
  endforeach()
endif()
