# Helpers shared by every folder: one static library per source folder, one
# GoogleTest binary per test folder. Sources are picked up by globbing so a new
# file needs no CMake edit.

function(vxo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wnon-virtual-dtor)
  if(VXO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vxo_module(<name> [DEPS <targets>...]) builds vxo_<name> from the folder's *.cpp.
function(vxo_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    # A folder with headers only so far.
    add_library(vxo_${name} INTERFACE)
    target_include_directories(vxo_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vxo_${name} INTERFACE ${M_DEPS} Threads::Threads)
    return()
  endif()
  add_library(vxo_${name} STATIC ${srcs})
  target_include_directories(vxo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vxo_${name} PUBLIC ${M_DEPS} Threads::Threads)
  vxo_warnings(vxo_${name})
endfunction()

# vxo_test(<name> [DEPS <targets>...] [ENV <k=v>...]) builds test_<name> from the
# folder's *.cpp and registers each GoogleTest case with CTest.
function(vxo_test name)
  cmake_parse_arguments(T "" "" "DEPS;ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    VXO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    VXO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VXO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  vxo_warnings(test_${name})
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "${T_ENV}" TIMEOUT 120)
endfunction()
