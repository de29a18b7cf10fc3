# Reliability: a fault at every platform call, fuzzing, and a file of more than 4 GiB.

# Every platform call of representative runs made to fail, and every read or write made short.
add_executable(zandrel_fault_tests fault_test.cpp)
target_link_libraries(zandrel_fault_tests PRIVATE zandrel_in_process zandrel_patch zandrel_linefile
                                                  zandrel_memory_platform GTest::gtest_main)
# And every system call of a run on the real system, through the platform's table of calls.
# The test programs on Windows link the names of the tests' in-memory file system, so there
# this run has a program of its own, on the platform library itself.
if(WIN32)
  add_executable(zandrel_system_call_fault_tests system_call_fault_test.cpp
                                                 support/counted_calls_windows.cpp)
  target_include_directories(zandrel_system_call_fault_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(zandrel_system_call_fault_tests PRIVATE zandrel_patch zandrel_linefile
                                                                zandrel_platform GTest::gtest_main)
  gtest_discover_tests(zandrel_system_call_fault_tests DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS fault TIMEOUT 300)
else()
  target_sources(zandrel_fault_tests PRIVATE system_call_fault_test.cpp
                                             support/counted_calls_posix.cpp)
endif()
gtest_discover_tests(zandrel_fault_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS fault)

# Fuzzing (clang with libFuzzer): a configuration of its own, never part of the default build.
#   cmake --preset fuzz && cmake --build --preset fuzz
option(ZANDREL_FUZZ "Build the libFuzzer targets (needs clang++)" OFF)
if(ZANDREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZANDREL_FUZZ needs clang++ (libFuzzer); this is ${CMAKE_CXX_COMPILER_ID}")
  endif()
  # The fuzz targets compile the sources of the libraries they test themselves, instrumented.
  function(_zandrel_sources out)
    set(_sources)
    foreach(_library IN LISTS ARGN)
      get_target_property(_library_sources ${_library} SOURCES)
      foreach(_source IN LISTS _library_sources)
        list(APPEND _sources ${PROJECT_SOURCE_DIR}/${_source})
      endforeach()
    endforeach()
    set(${out} ${_sources} PARENT_SCOPE)
  endfunction()
  _zandrel_sources(_fuzz_lines_sources zandrel_linefile zandrel_platform)
  _zandrel_sources(_fuzz_run_sources zandrel_linefile zandrel_patch zandrel_platform)
  # The libraries the platform's own sources need (ACLs and attributes on POSIX).
  get_target_property(_platform_libraries zandrel_platform INTERFACE_LINK_LIBRARIES)
  if(NOT _platform_libraries)
    set(_platform_libraries)
  endif()
  set(_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
                  -fno-omit-frame-pointer -g -O1)
  foreach(_target lines run)
    add_executable(zandrel_fuzz_${_target} fuzz/${_target}_fuzz.cpp ${_fuzz_${_target}_sources}
                                           support/memory_platform.cpp)
    if(_target STREQUAL "run")
      target_sources(zandrel_fuzz_${_target} PRIVATE support/in_process.cpp)
    endif()
    target_include_directories(zandrel_fuzz_${_target} PRIVATE ${PROJECT_SOURCE_DIR}/src
                                                               ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(zandrel_fuzz_${_target} PRIVATE ZANDREL_VERSION="${PROJECT_VERSION}")
    target_compile_options(zandrel_fuzz_${_target} PRIVATE ${_fuzz_flags})
    target_link_options(zandrel_fuzz_${_target} PRIVATE ${_fuzz_flags})
    target_link_libraries(zandrel_fuzz_${_target} PRIVATE ${_platform_libraries})
  endforeach()
  # zandrel-script's round trip: its reading, diff and planning, and the engine, in memory.
  _zandrel_sources(_fuzz_script_sources zandrel_linefile zandrel_patch zandrel_platform
                   zandrel_script_plan)
  add_executable(zandrel_fuzz_script fuzz/script_fuzz.cpp ${_fuzz_script_sources}
                                     support/memory_platform.cpp)
  target_include_directories(zandrel_fuzz_script PRIVATE ${PROJECT_SOURCE_DIR}/src
                                                         ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(zandrel_fuzz_script PRIVATE ZANDREL_VERSION="${PROJECT_VERSION}")
  target_compile_options(zandrel_fuzz_script PRIVATE ${_fuzz_flags})
  target_link_options(zandrel_fuzz_script PRIVATE ${_fuzz_flags})
  target_link_libraries(zandrel_fuzz_script PRIVATE Threads::Threads ${_platform_libraries})
endif()

# A source of 4.5 GiB through the built binary: writes about 9 GiB to TMPDIR and takes about
# half a minute, so it is registered only on request (the asan preset does).
#   cmake -B build -DZANDREL_LARGE_TESTS=ON && ctest --test-dir build -L large
option(ZANDREL_LARGE_TESTS "Register the 4.5 GiB file test (label large)" OFF)
if(ZANDREL_LARGE_TESTS)
  add_test(NAME large/source-over-4GiB
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/large_file_test.sh $<TARGET_FILE:zandrel>)
  set_tests_properties(large/source-over-4GiB PROPERTIES LABELS large SKIP_RETURN_CODE 77
                                                         TIMEOUT 900 RUN_SERIAL TRUE)
endif()
