# lumetta_add_tests(<name> LIBS <targets...> [SOURCES <extra sources...>])
#
# Builds every name_test.cpp beside the calling CMakeLists.txt into one test program <name>
# and registers each GoogleTest case with CTest. Tests run with the source folder's test
# photos in LUMETTA_TEST_DATA and the build's application folder in LUMETTA_APP_DIR.
#
# Test programs are unity builds: their *_test.cpp files are compiled together in batches of
# LUMETTA_TEST_UNITY_BATCH, with GoogleTest, GoogleMock and the common standard headers
# precompiled once for all of them. Test files of one folder therefore share a translation
# unit: helpers in anonymous namespaces need names of their own, and macros are #undef'd at
# the end of the file that defines them. As a last resort a folder sets LUMETTA_TEST_UNITY OFF
# around its lumetta_add_tests call, and its files compile one by one.
include_guard(GLOBAL)

set(LUMETTA_TEST_UNITY_BATCH 16 CACHE STRING "Test files compiled together (0: all of a program, 1: one by one)")
# scripts/test runs ctest with -j (cores x 3): keep the two in step.
set(LUMETTA_TEST_CPU_SLOTS 3 CACHE STRING "ctest -j slots a test case takes (window tests take one)")

if(LUMETTA_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)

  # The precompiled headers every test program reuses.
  add_executable(lumetta_test_pch ${CMAKE_CURRENT_LIST_DIR}/lumetta_test_pch.cpp)
  target_link_libraries(lumetta_test_pch PRIVATE GTest::gtest)
  # Every test program compiles with -pthread (GTK's flags bring it to some): a header
  # precompiled without its _REENTRANT would not be used by those.
  target_compile_options(lumetta_test_pch PRIVATE -pthread ${test_code_flags})
  target_precompile_headers(lumetta_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <numeric> <random> <set>
    <sstream> <string> <thread> <unordered_map> <utility> <vector>)
endif()

# lumetta_test_program(<name>)
#
# The build settings of a test program: its *_test.cpp files in unity batches with the shared
# precompiled headers; its other sources (engine files compiled for the program) one by one
# and without them; the shared helpers of tests/support.
function(lumetta_test_program name)
  # Batches of LUMETTA_TEST_UNITY_BATCH test files in their order. Files that include X11 or GLX
  # (themselves or through a header of their folder) are batched apart: X11's global names such
  # as Window clash with the framework's where another file uses its namespace.
  set(size ${LUMETTA_TEST_UNITY_BATCH})
  if(size LESS 1)
    set(size 100000)
  endif()
  set(count_plain 0)
  set(count_x11 0)
  set(x11_include "#include [<\"](X11/|GL/glx)")
  get_target_property(sources ${name} SOURCES)
  foreach(source ${sources})
    if(NOT source MATCHES "_test\\.cpp$")
      # Code under test keeps the build's own checks.
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON
                                  COMPILE_OPTIONS "${code_under_test_flags}")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(dir ${path} DIRECTORY)
    file(STRINGS ${path} x11 REGEX "${x11_include}")
    file(STRINGS ${path} local_headers REGEX "#include \"[^\"/]+\\.h\"")
    foreach(line ${local_headers})
      string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" header "${line}")
      if(NOT x11 AND EXISTS ${dir}/${header})
        file(STRINGS ${dir}/${header} x11 REGEX "${x11_include}")
      endif()
    endforeach()
    if(x11)
      set(kind x11)
    else()
      set(kind plain)
    endif()
    math(EXPR batch "${count_${kind}} / ${size}")
    math(EXPR count_${kind} "${count_${kind}} + 1")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${kind}_${batch})
  endforeach()
  if(DEFINED LUMETTA_TEST_UNITY AND NOT LUMETTA_TEST_UNITY)
    set(unity OFF)
  else()
    set(unity ON)
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${unity} UNITY_BUILD_MODE GROUP)
  target_precompile_headers(${name} REUSE_FROM lumetta_test_pch)
  target_compile_options(${name} PRIVATE -pthread ${test_code_flags})
  target_link_libraries(${name} PRIVATE lumetta_test_support)
  set_property(GLOBAL APPEND PROPERTY LUMETTA_TEST_PROGRAMS ${name})
endfunction()

function(lumetta_add_tests name)
  if(NOT LUMETTA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT test_sources)
    message(WARNING "lumetta_add_tests(${name}): no *_test.cpp in ${CMAKE_CURRENT_SOURCE_DIR}")
    return()
  endif()
  add_executable(${name} ${test_sources} ${ARG_SOURCES})
  lumetta_test_program(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    LUMETTA_TEST_DATA="${LUMETTA_TEST_DATA_DIR}"
    LUMETTA_APP_DIR="${LUMETTA_APP_DIR}"
    LUMETTA_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # A test case counts as LUMETTA_TEST_CPU_SLOTS of ctest's -j: the window tests added by
  # add_test wait on the program most of their time and count one, so a run with
  # -j (cores x slots) keeps the cores busy with test cases and fills the gaps with windows.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "LUMETTA_TEST_DATA=${LUMETTA_TEST_DATA_DIR}"
               PROCESSORS ${LUMETTA_TEST_CPU_SLOTS})
endfunction()

# lumetta_leave_out_of_all(<folders...>)
#
# Leaves the programs and libraries of the folders (and their sub-folders) out of "all", test
# programs excepted: what a test or a build step needs is still built as its dependency, the
# rest only by name. A folder with tests of its own (add_test) keeps its programs, which those
# tests may run.
function(lumetta_leave_out_of_all)
  get_property(tests GLOBAL PROPERTY LUMETTA_TEST_PROGRAMS)
  foreach(dir ${ARGN})
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(dir_tests DIRECTORY ${dir} PROPERTY TESTS)
    if(dir_tests)
      set(targets "")
    endif()
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type MATCHES "EXECUTABLE|LIBRARY" AND NOT target IN_LIST tests)
        set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      lumetta_leave_out_of_all(${subdirs})
    endif()
  endforeach()
endfunction()

# lumetta_window_tests(<variable>)
#
# Sets <variable> to the X server runner of window tests (LUMETTA_XVFB_RUN, empty without one)
# and, at the end of the calling folder, puts every test it added with add_test into the
# "windows" resource group: scripts/test runs as many at once as memory holds (a program under
# the sanitizers with its X server takes about 0.7 GiB).
function(lumetta_window_tests variable)
  set(${variable} ${LUMETTA_XVFB_RUN} PARENT_SCOPE)
  get_property(marked DIRECTORY PROPERTY LUMETTA_WINDOW_TESTS_MARKED)
  if(NOT marked)
    set_property(DIRECTORY PROPERTY LUMETTA_WINDOW_TESTS_MARKED ON)
    cmake_language(DEFER CALL _lumetta_mark_window_tests)
  endif()
endfunction()

function(_lumetta_mark_window_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_tests_properties(${tests} PROPERTIES RESOURCE_GROUPS "windows:1")
  endif()
endfunction()
