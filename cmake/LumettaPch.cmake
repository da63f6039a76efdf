# lumetta_library_pch(<folders...>)
#
# The standard library's headers are most of what a translation unit of the framework, the
# program and the services compiles: they are precompiled once and reused by every library and
# program of the folders and their sub-folders, test programs excepted (they have a header set of
# their own). Targets with headers precompiled already keep theirs; C sources are left as they are.
include_guard(GLOBAL)

# Two sets: position-independent code for libraries, position-independent executables for
# programs (a header precompiled for one is not used by the other). -pthread on both sides: a
# header precompiled without its _REENTRANT is not used by a unit that has it (GTK's flags bring
# it to some targets).
add_library(lumetta_lib_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/lumetta_lib_pch.cpp)
add_executable(lumetta_exe_pch ${CMAKE_CURRENT_LIST_DIR}/lumetta_test_pch.cpp)
foreach(pch lumetta_lib_pch lumetta_exe_pch)
  target_compile_options(${pch} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-pthread>)
  target_precompile_headers(${pch} PRIVATE
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio>
    <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <iostream> <list> <map>
    <memory> <mutex> <numeric> <optional> <random> <set> <sstream> <string> <string_view>
    <thread> <unordered_map> <unordered_set> <utility> <variant> <vector>)
endforeach()

function(lumetta_library_pch)
  get_property(tests GLOBAL PROPERTY LUMETTA_TEST_PROGRAMS)
  foreach(dir ${ARGN})
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$"
         OR target IN_LIST tests OR target MATCHES "^lumetta_(lib|exe|test)_pch$")
        continue()
      endif()
      get_target_property(own ${target} PRECOMPILE_HEADERS)
      get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
      if(own OR reused)
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      set(cxx OFF)
      foreach(source ${sources})
        if(source MATCHES "\\.(cpp|cc|cxx)$")
          set(cxx ON)
        elseif(source MATCHES "\\.c$")
          set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
      if(cxx)
        if(type STREQUAL EXECUTABLE)
          target_precompile_headers(${target} REUSE_FROM lumetta_exe_pch)
        else()
          target_precompile_headers(${target} REUSE_FROM lumetta_lib_pch)
        endif()
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-pthread>)
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      lumetta_library_pch(${subdirs})
    endif()
  endforeach()
endfunction()
