# One static library per source folder. Sources are picked up by pattern so that
# adding a file needs no edit here; files for the other platform are left out by
# their suffix (_win32 on Linux, _posix on Windows).
function(kelto_sources out dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.(cpp|c)$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.(cpp|c)$")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# kelto_library(name DEPS dep...) builds the .cpp files of the current folder.
function(kelto_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  kelto_sources(sources ${CMAKE_CURRENT_SOURCE_DIR})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # A folder of headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kelto_test_suite(name DIR folder DEPS dep...) builds every *_test.cpp of a
# folder and its sub-folders into one GoogleTest program registered with CTest.
function(kelto_test_suite name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    # Its tests cannot be listed by running it here; it is run whole.
    add_test(NAME ${name} COMMAND ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# kelto_program(target [WINDOW]) finishes a program target: on Windows it gets
# the downloader's icon as its first icon resource and, with WINDOW, the
# window subsystem (no console window opens with it).
function(kelto_program target)
  cmake_parse_arguments(ARG "WINDOW" "" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  set(KELTO_ICON_FILE ${PROJECT_SOURCE_DIR}/src/resources/kelto.ico)
  set(rc ${PROJECT_BINARY_DIR}/resources/kelto.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/resources/kelto.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(ARG_WINDOW)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
endfunction()
