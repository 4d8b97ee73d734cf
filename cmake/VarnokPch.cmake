# Precompiled headers for the targets whose sources spend most of their compile time parsing the
# same heavy header (the client's App, the server's shared state, GoogleTest).
#
# A target gets one precompiled header, used only by the sources that include its key header,
# directly or through the project's own headers; a source that does not would pay for loading a
# precompiled header of a few hundred megabytes and gain nothing. The selection is read from the
# sources when CMake runs: a source that later gains or drops the include still builds correctly,
# only with or without the saving until the next configure.
#
# The compiler cache keeps these compiles cached only with the sloppiness set in VarnokFlags.cmake,
# and with -fpch-preprocess so that its preprocessor mode sees the precompiled header by name.
#
# VARNOK_PCH=OFF builds without them, which shows a source that compiles only because a
# precompiled header brought in what it forgot to include.

option(VARNOK_PCH "Precompile the heavy headers of the larger targets" ON)

# Fills the global lists of project headers and of the includes of every project header once.
function(_varnok_scan_includes)
  get_property(done GLOBAL PROPERTY _VARNOK_INCLUDES_SCANNED)
  if(done)
    return()
  endif()
  file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/core/*.h
       ${PROJECT_SOURCE_DIR}/server/*.h ${PROJECT_SOURCE_DIR}/client/*.h)
  foreach(h IN LISTS headers)
    _varnok_includes_of(${PROJECT_SOURCE_DIR}/${h} incs)
    set_property(GLOBAL PROPERTY "_VARNOK_INC_${h}" "${incs}")
  endforeach()
  set_property(GLOBAL PROPERTY _VARNOK_HEADERS "${headers}")
  set_property(GLOBAL PROPERTY _VARNOK_INCLUDES_SCANNED TRUE)
endfunction()

# The names a file includes, as written between the quotes or angle brackets.
function(_varnok_includes_of file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The key header and every project header that includes it, directly or not.
function(_varnok_includers_of key out)
  _varnok_scan_includes()
  get_property(headers GLOBAL PROPERTY _VARNOK_HEADERS)
  set(reach ${key})
  set(grew TRUE)
  while(grew)
    set(grew FALSE)
    foreach(h IN LISTS headers)
      if(h IN_LIST reach)
        continue()
      endif()
      get_property(incs GLOBAL PROPERTY "_VARNOK_INC_${h}")
      foreach(i IN LISTS incs)
        if(i IN_LIST reach)
          list(APPEND reach ${h})
          set(grew TRUE)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} "${reach}" PARENT_SCOPE)
endfunction()

# varnok_precompile(<target> KEY <header> HEADERS <header>...)
# Headers are named as the sources include them: "client/app/app.h" or gtest/gtest.h, so the
# precompiled header's text holds no path of the checkout and a fresh clone hits the cache.
function(varnok_precompile target)
  if(NOT VARNOK_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  cmake_parse_arguments(arg "" "KEY" "HEADERS" ${ARGN})
  _varnok_includers_of(${arg_KEY} reach)
  get_target_property(sources ${target} SOURCES)
  set(using 0)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
    set(uses FALSE)
    string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" at)
    if(at EQUAL 0 AND EXISTS ${path})
      _varnok_includes_of(${path} incs)
      foreach(i IN LISTS incs)
        if(i IN_LIST reach)
          set(uses TRUE)
          break()
        endif()
      endforeach()
    endif()
    if(uses)
      math(EXPR using "${using} + 1")
    else()
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(using EQUAL 0)
    return()
  endif()
  set(names "")
  foreach(h IN LISTS arg_HEADERS)
    if(h MATCHES "/" AND EXISTS ${PROJECT_SOURCE_DIR}/${h})
      list(APPEND names "\"${h}\"")
    else()
      list(APPEND names "<${h}>")
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE ${names})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
endfunction()
