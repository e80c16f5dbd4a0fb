# Shared CMake helpers of the project.

# Adds every direct subfolder of DIR that has a CMakeLists.txt.
function(zel_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Gives every source of TARGET the define ZEL_SOURCE_PATH: its path from the
# project root without extension ("type/ZelText"), used in log lines and heap
# registrations.
function(zel_source_paths target)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(srcdir ${target} SOURCE_DIR)
  foreach(src ${srcs})
    if(IS_ABSOLUTE ${src})
      set(abs ${src})
    else()
      set(abs ${srcdir}/${src})
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "\\.[^./]*$" "" rel "${rel}")
    set_property(SOURCE ${src} DIRECTORY ${srcdir} APPEND PROPERTY COMPILE_DEFINITIONS "ZEL_SOURCE_PATH=\"${rel}\"")
  endforeach()
endfunction()

# zel_library(NAME [SHARED|STATIC] SOURCES ... [LIBS ...] [INCLUDES ...])
# A library of the project; its own folder is a public include directory.
function(zel_library name)
  cmake_parse_arguments(A "SHARED;STATIC" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${A_INCLUDES})
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
  zel_source_paths(${name})
endfunction()

# zel_test(NAME SOURCES ... [LIBS ...] [SANITIZE address thread] [LABELS ...]
#          [ENV VAR=value ...] [TIMEOUT seconds] [NO_GTEST_MAIN] [ARGS ...])
# One test executable, run by CTest as one test. In a sanitizer build tree only
# the tests that list that sanitizer are made. A program whose tests could not
# all run here exits with 77 (tests/support/ZelTestMain.h) and CTest counts it
# as skipped; one with a main of its own (NO_GTEST_MAIN) ends the same way
# through zel_test::runAllTests().
function(zel_test name)
  cmake_parse_arguments(A "NO_GTEST_MAIN" "TIMEOUT" "SOURCES;LIBS;SANITIZE;LABELS;ENV;ARGS" ${ARGN})
  if(ZEL_SANITIZE)
    list(FIND A_SANITIZE ${ZEL_SANITIZE} found)
    if(found EQUAL -1)
      return()
    endif()
  endif()
  add_executable(${name} ${A_SOURCES})
  if(ZEL_SANITIZE)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    add_dependencies(zel_sanitized_tests ${name})
  endif()
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest Threads::Threads)
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} ZelTestMain GTest::gtest Threads::Threads)
  endif()
  zel_source_paths(${name})
  add_test(NAME ${name} COMMAND ${name} ${A_ARGS})
  # TIMEOUT is how long the program may take on an idle machine; CTest's
  # limit only catches a hang, so it is never under ten minutes: on a loaded
  # machine, or under ThreadSanitizer, a program of one minute takes several.
  if(NOT A_TIMEOUT OR A_TIMEOUT LESS 600)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}" SKIP_RETURN_CODE 77)
  if(A_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENV}")
  endif()
endfunction()

# The installed layout. The program is one folder (ZEL_INSTALL_PROGRAM_DIR):
# its launcher, its library, the platform libraries (each finding the others
# beside it), its fonts and licence texts, found from where the launcher is.
# bin/ holds a link to the launcher (it finds its folder through
# /proc/self/exe, whatever link started it) and the tools a user runs beside
# the program, which find the platform libraries in the program's folder.
include(GNUInstallDirs)
set(ZEL_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/ndi-relay-1080)
file(RELATIVE_PATH ZEL_INSTALL_BIN_TO_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/ndi-relay-1080)

# zel_install_tool(TARGET): installs a tool in bin/.
function(zel_install_tool target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${ZEL_INSTALL_BIN_TO_PROGRAM}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# zel_install_program_link(NAME): a link in bin/ to the program's launcher
# NAME, relative, so that the installed tree can be moved (or staged with
# DESTDIR) whole.
function(zel_install_program_link name)
  install(CODE "
    set(bin \"${CMAKE_INSTALL_BINDIR}\")
    if(NOT IS_ABSOLUTE \"\${bin}\")
      set(bin \"\${CMAKE_INSTALL_PREFIX}/\${bin}\")
    endif()
    set(link \"\$ENV{DESTDIR}\${bin}/${name}\")
    message(STATUS \"Installing: \${link}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${bin}\")
    file(CREATE_LINK \"${ZEL_INSTALL_BIN_TO_PROGRAM}/${name}\" \"\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
  ")
endfunction()
