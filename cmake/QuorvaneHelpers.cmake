# Warnings apply to our own targets only, never to what Debian or npm ships.
function(quorvane_enable_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  # With optimisation, g++ 12's flow-based warnings misfire inside the standard library and on coroutine
  # frames (memcpy "overlaps" in std::string, a frame's operator delete "mismatched"). They stay warnings
  # there; the unoptimised dev and asan builds keep every warning an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=array-bounds -Wno-error=stringop-overflow
                                             -Wno-error=mismatched-new-delete -Wno-error=maybe-uninitialized)
  endif()
endfunction()

# quorvane_add_test(name source...) — one GoogleTest executable, registered with CTest.
# Extra libraries go after LIBS: quorvane_add_test(codec_test codec_test.cpp LIBS kx::modbus)
function(quorvane_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  quorvane_enable_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# quorvane_check_headers_alone(target header...) — compiles every public header of `target` on its own, twice
# in one unit (so a missing include or include guard shows), with nothing on the include path but what `target`
# itself publishes. Part of the normal build: a header that does not stand alone breaks it.
function(quorvane_check_headers_alone target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/headers_alone)
  set(units)
  foreach(header ${ARGN})
    string(MAKE_C_IDENTIFIER ${header} id)
    set(unit ${dir}/${id}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include <${header}>\n#include <${header}>\n")
    list(APPEND units ${unit})
  endforeach()
  add_library(${target}_headers_alone OBJECT ${units})
  target_link_libraries(${target}_headers_alone PRIVATE ${target})
  quorvane_enable_warnings(${target}_headers_alone)
endfunction()
