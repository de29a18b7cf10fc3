# The packages as a user gets them (tests/packaging/package_test.sh): cpack makes them once
# (the fixture "packages"), then each is unpacked and its programs run; lintian checks the
# .deb. A step whose tools are missing is skipped with the reason. The Windows zip, in the
# cross build: unzipped afresh onto a drive of wine's, where its example's run.cmd runs.
if(WIN32)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME package/zip-example
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/zip_example.sh
                     ${PROJECT_BINARY_DIR}/CPackConfig.cmake ${CMAKE_BINARY_DIR}/wine
                     ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} ${CMAKE_OBJDUMP})
    set_tests_properties(package/zip-example PROPERTIES LABELS packaging SKIP_RETURN_CODE 77
                         TIMEOUT 300 ENVIRONMENT "CPACK=${CMAKE_CPACK_COMMAND}")
  endif()
  return()
endif()
set(_package_test ${CMAKE_CURRENT_LIST_DIR}/package_test.sh)
set(_package_args ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
set(_package_env "CPACK=${CMAKE_CPACK_COMMAND};CMAKE=${CMAKE_COMMAND}")
if(ZANDREL_DEB_PROGRAMS)
  add_test(NAME package/make COMMAND bash ${_package_test} make ${_package_args})
  set_tests_properties(package/make PROPERTIES FIXTURES_SETUP packages)
  foreach(_step deb lintian tarball)
    add_test(NAME package/${_step} COMMAND bash ${_package_test} ${_step} ${_package_args})
    set_tests_properties(package/${_step} PROPERTIES FIXTURES_REQUIRED packages)
  endforeach()
  set(_package_tests package/make package/deb package/lintian package/tarball)
else()
  add_test(NAME package/make COMMAND sh -c "echo 'skipped: this build makes no .deb (a Release \
build without sanitizers, dpkg-buildflags and ZANDREL_DEB are needed)' >&2; exit 77")
  set(_package_tests package/make)
endif()
add_test(NAME package/install COMMAND bash ${_package_test} install ${_package_args})
list(APPEND _package_tests package/install)
set_tests_properties(${_package_tests} PROPERTIES LABELS packaging SKIP_RETURN_CODE 77
                                                  TIMEOUT 300 ENVIRONMENT "${_package_env}")

# The bash completion of zandrel-script, loaded into bash and asked as bash asks it; every
# verb and option of the built program's usage must be among its completions.
add_test(NAME completion/zandrel-script
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/completion_test.sh
                 ${PROJECT_SOURCE_DIR}/completion/zandrel-script $<TARGET_FILE:zandrel-script>)
set_tests_properties(completion/zandrel-script PROPERTIES LABELS packaging TIMEOUT 60)
