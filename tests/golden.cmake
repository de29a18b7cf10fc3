# End-to-end golden cases: every folder under cases/ is one test, run against the built
# binary by run_case.sh. A case is added by adding a folder.
file(GLOB _golden_cases LIST_DIRECTORIES true CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/cases/*)
list(SORT _golden_cases)
# A Windows build runs zandrel.exe under wine and expects the Windows texts. The runner is a
# bash script that sets the cases up with POSIX tools, so a build on Windows itself has none.
set(_golden_options)
if(WIN32)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(_golden_options --windows ${CMAKE_BINARY_DIR}/wine)
endif()
foreach(_case IN LISTS _golden_cases)
  if(NOT IS_DIRECTORY ${_case})
    continue()
  endif()
  get_filename_component(_name ${_case} NAME)
  add_test(NAME golden/${_name}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_case.sh ${_golden_options}
                   $<TARGET_FILE:zandrel> ${_case})
  # 300 s: the case of 32766 sections takes a minute on a machine busy with other builds.
  set_tests_properties(golden/${_name} PROPERTIES LABELS golden SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
