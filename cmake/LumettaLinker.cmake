# A fast linker, chosen at configure time: lld, then mold, else the default. Debian 12's mold
# (1.10) can start the read-only-after-relocation range a few bytes before its segment when the
# thread-local block sits at a page's end; such a program fails to load ("cannot apply additional
# memory protection after relocation").
include_guard(GLOBAL)
include(CheckLinkerFlag)

set(LUMETTA_LINKER "" CACHE STRING "Linker for -fuse-ld= (empty: the first of lld, mold that works)")
if(NOT LUMETTA_LINKER)
  foreach(linker lld mold)
    check_linker_flag(CXX "-fuse-ld=${linker}" LUMETTA_HAVE_LD_${linker})
    if(LUMETTA_HAVE_LD_${linker})
      set(LUMETTA_LINKER ${linker} CACHE STRING "Linker for -fuse-ld=" FORCE)
      break()
    endif()
  endforeach()
endif()
if(LUMETTA_LINKER AND NOT LUMETTA_LINKER STREQUAL "default")
  add_link_options(-fuse-ld=${LUMETTA_LINKER})
  message(STATUS "Linker: ${LUMETTA_LINKER}")
endif()
