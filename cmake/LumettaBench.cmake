# lumetta_add_benchmark(<name> SOURCES <sources...> LIBS <targets...>)
#
# A Google Benchmark program under bench/. Benchmarks are built with the tree but never run
# by CTest: speed goals are measured here, not asserted in tests.
include_guard(GLOBAL)

if(LUMETTA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

function(lumetta_add_benchmark name)
  if(NOT LUMETTA_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE
    LUMETTA_TEST_DATA="${LUMETTA_TEST_DATA_DIR}"
    LUMETTA_BENCH_DATA="${LUMETTA_BENCH_DATA_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
