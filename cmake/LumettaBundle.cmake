# The relocatable application folder. The build lays it out in place, so the build tree's copy
# runs as it stands and `cmake --install` copies it whole:
#
#   Lumetta/Contents/bin/         the program
#   Lumetta/Contents/Frameworks/  private frameworks: the three shared libraries
#   Lumetta/Contents/dylib/       plug-ins
#   Lumetta/Contents/Resources/   resources
#
# Programs find the frameworks through an $ORIGIN run path; everything else is opened by
# absolute paths built from /proc/self/exe (platform/bundle).
include_guard(GLOBAL)

set(LUMETTA_APP_DIR ${CMAKE_BINARY_DIR}/Lumetta)
set(LUMETTA_APP_CONTENTS ${LUMETTA_APP_DIR}/Contents)
set(LUMETTA_APP_BIN ${LUMETTA_APP_CONTENTS}/bin)
set(LUMETTA_APP_FRAMEWORKS ${LUMETTA_APP_CONTENTS}/Frameworks)
set(LUMETTA_APP_PLUGINS ${LUMETTA_APP_CONTENTS}/dylib)
set(LUMETTA_APP_RESOURCES ${LUMETTA_APP_CONTENTS}/Resources)
file(MAKE_DIRECTORY ${LUMETTA_APP_BIN} ${LUMETTA_APP_FRAMEWORKS} ${LUMETTA_APP_PLUGINS} ${LUMETTA_APP_RESOURCES})

# Options every deliverable library shares: only what is marked for export is visible, and the
# library binds its own calls to itself so the program's copies of engine code never mix in.
function(lumetta_library_options target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions -Wl,--no-undefined)
endfunction()

# A shared library of the application folder's private frameworks.
function(lumetta_framework target)
  lumetta_library_options(${target})
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${LUMETTA_APP_FRAMEWORKS})
endfunction()

# A plug-in: a loadable module in the plug-in folder, named <name>.bundle.
function(lumetta_plugin target)
  lumetta_library_options(${target})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".bundle"
    LIBRARY_OUTPUT_DIRECTORY ${LUMETTA_APP_PLUGINS})
endfunction()

# The program, with the private frameworks on its run path.
function(lumetta_program target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${LUMETTA_APP_BIN}
    BUILD_RPATH "\$ORIGIN/../Frameworks"
    INSTALL_RPATH "\$ORIGIN/../Frameworks")
endfunction()

install(DIRECTORY ${LUMETTA_APP_DIR} DESTINATION . USE_SOURCE_PERMISSIONS)

# Adds each listed sub-folder that has a CMakeLists.txt; folders appear as their code arrives.
macro(lumetta_add_subdirs)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()
