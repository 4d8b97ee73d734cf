# Compiler set-up shared by every target.
#
# World generation and the sky must give bit-identical floats on every machine,
# so floating-point contraction stays off and no flag may relax IEEE semantics
# (-ffast-math, -Ofast) or tune for the build machine (-march=native).

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Compiles that use a precompiled header are cached only with this sloppiness: the cache cannot
  # see the macros the header was built with, and it hashes the freshly written header itself.
  # The launcher script removes a precompiled header before it is made again (see there).
  set(VARNOK_CCACHE ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      sh ${PROJECT_SOURCE_DIR}/cmake/compile_launcher.sh ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${VARNOK_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VARNOK_CCACHE})
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

add_compile_options(-ffp-contract=off)

if(VARNOK_SANITIZE)
  # -O1 keeps sanitized test runs quick without hiding bugs behind optimisation. Line tables (-g1)
  # are all a sanitizer report needs and cost a third less to build than full debug information.
  add_compile_options(-O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # A position-independent sanitized test program carries millions of relative relocations (the
  # sanitizers' descriptors of every global and check), which the loader applies again in every
  # test process; a fixed-address program starts in two thirds of the time and links faster.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
endif()

# Test programs spend their time in the libraries, not in their own code, while the test macros
# make their code slow to optimise: in a sanitized build they are compiled without optimisation,
# which halves their build time, and without the undefined-behaviour checks, which cost a quarter
# of what is left. The address checks stay, and the libraries they test keep every check above.
function(varnok_test_flags target)
  if(VARNOK_SANITIZE)
    target_compile_options(${target} PRIVATE -O0 -fno-sanitize=undefined)
  endif()
endfunction()

# Warnings for our own targets only; third-party code compiled here keeps its own.
function(varnok_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
  if(VARNOK_WERROR)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
  endif()
endfunction()
