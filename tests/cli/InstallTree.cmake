# The installed tree on its own: `cmake --install` into a prefix, the prefix
# moved elsewhere, and the moved programs still find what they load at run
# time (the ASPI manager next to them, the help page under share/).
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DBINDIR=bin -DHELP_FROM_BIN=../share/vxo/help.md
#         [-DWITH_VXOAPP=ON] -P InstallTree.cmake

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()
file(RENAME ${WORK_DIR}/installed ${WORK_DIR}/moved)
set(bin ${WORK_DIR}/moved/${BINDIR})

set(expected ${bin}/vxo ${bin}/libWNASPI32.so ${bin}/${HELP_FROM_BIN})
if(WITH_VXOAPP)
  list(APPEND expected ${bin}/vxoapp)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the installed tree lacks ${file}")
  endif()
endforeach()
file(READ ${bin}/${HELP_FROM_BIN} help)
if(NOT help MATCHES "Map Media")
  message(FATAL_ERROR "${bin}/${HELP_FROM_BIN} is not the help page")
endif()

# The ASPI interface works only with the manager found next to the program.
execute_process(COMMAND ${bin}/vxo --sim --workdir ${WORK_DIR}/work --interface aspi --json devices
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\"interface\": \"ASPI\"")
  message(FATAL_ERROR "the moved vxo did not run on ASPI (${rc}):\n${err}\n${out}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
