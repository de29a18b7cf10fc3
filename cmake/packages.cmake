# What `cmake --install` installs, and the packages that cpack makes in the build directory:
#   Linux:   zandrel-VERSION-linux-x86_64.tar.gz, the programs as built: in Release static,
#            for any Linux;
#            zandrel_VERSION_amd64.deb, programs linked against the system's libraries, with
#            the files that Debian asks of a package (packaging/deb/); only where this build
#            makes those programs (ZANDREL_DEB_PROGRAMS, below).
#   Windows: zandrel-VERSION-windows-x86_64.zip, a folder to unpack anywhere, with the worked
#            example (packaging/windows/).
# Every program in a package is stripped. Install components: "programs", the default one
# (the rest of `cmake --install`), and "deb" (the .deb's own files, which `cmake --install`
# leaves out); cmake/cpack-generators.cmake picks each package's.
include(GNUInstallDirs)

# Replaces in the text in variable the characters beyond ASCII that the README uses by ASCII
# ones, which every Windows console and code page shows alike; any other such character stops
# the configuration, so that it gets its replacement here. name is the file it goes to.
function(zandrel_ascii_only variable name)
  set(_text "${${variable}}")
  foreach(_pair "…=..." "–=-" "—=--" "’='" "“=\"" "”=\"" "→=->" "×=x" "¹=^1" "²=^2" "³=^3")
    string(FIND "${_pair}" "=" _at)
    string(SUBSTRING "${_pair}" 0 ${_at} _from)
    math(EXPR _at "${_at} + 1")
    string(SUBSTRING "${_pair}" ${_at} -1 _to)
    string(REPLACE "${_from}" "${_to}" _text "${_text}")
  endforeach()
  string(REGEX MATCH "[^\t\r\n -~][^\t\r\n -~]*" _other "${_text}")
  if(_other)
    message(FATAL_ERROR "${name}: no ASCII replacement for \"${_other}\" (cmake/packages.cmake)")
  endif()
  set(${variable} "${_text}" PARENT_SCOPE)
endfunction()

# Copies a text file with CR LF line ends, the parts given joined in order, in ASCII only
# where ASCII is given; made again when a part changes.
#   zandrel_crlf_text(destination [ASCII] part...)
function(zandrel_crlf_text destination)
  cmake_parse_arguments(PARSE_ARGV 1 _arg ASCII "" "")
  set(_content "")
  foreach(_part IN LISTS _arg_UNPARSED_ARGUMENTS)
    file(READ ${_part} _text)
    string(APPEND _content "${_text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_part})
  endforeach()
  if(_arg_ASCII)
    zandrel_ascii_only(_content ${destination})
  endif()
  string(REPLACE "\r\n" "\n" _content "${_content}")
  string(REPLACE "\n" "\r\n" _content "${_content}")
  file(WRITE ${destination} "${_content}")
endfunction()

if(WIN32)
  # zandrel.exe and zandrel-script.exe with the licence, README.txt (the Windows quick start
  # before the README) and example\, all text with CR LF line ends.
  install(TARGETS zandrel zandrel-script RUNTIME DESTINATION . COMPONENT programs)
  set(_zip_texts ${PROJECT_BINARY_DIR}/zip)
  zandrel_crlf_text(${_zip_texts}/LICENSE.txt ${PROJECT_SOURCE_DIR}/LICENSE)
  zandrel_crlf_text(${_zip_texts}/README.txt ASCII ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
                    ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${_zip_texts}/LICENSE.txt ${_zip_texts}/README.txt DESTINATION .)
  set(_demo ${PROJECT_SOURCE_DIR}/examples/demo)
  foreach(_file zandrel.dat src/settings.ini src/lib/lamp.c)
    zandrel_crlf_text(${_zip_texts}/example/${_file} ${_demo}/${_file})
  endforeach()
  zandrel_crlf_text(${_zip_texts}/example/run.cmd ${PROJECT_SOURCE_DIR}/packaging/windows/run.cmd)
  install(DIRECTORY ${_zip_texts}/example DESTINATION .)
elseif(ZANDREL_DEBIAN_BUILD)
  # The nested build of the .deb's programs (below): only they come from it, stripped as
  # Debian strips them, without the compiler's notes.
  install(TARGETS zandrel zandrel-script RUNTIME DESTINATION bin COMPONENT programs)
  foreach(_program zandrel zandrel-script)
    add_custom_command(TARGET ${_program} POST_BUILD
                       COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note
                               --strip-unneeded $<TARGET_FILE:${_program}>
                       VERBATIM)
  endforeach()
else()
  # cmake --install and the .tar.gz: the programs as built (static in Release).
  install(TARGETS zandrel zandrel-script RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT programs)
  install(FILES man/zandrel.1 man/zandrel-script.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES completion/zandrel-script
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

  # The .deb's programs come from a build of their own in deb-build/: linked dynamically, so
  # that the C and C++ libraries come from the system and Depends is computed from what the
  # programs link, and compiled with Debian's hardening flags (dpkg-buildflags). A build with
  # sanitizers, or not for release, makes none.
  option(ZANDREL_DEB "Build the .deb's programs in deb-build/" ON)
  find_program(ZANDREL_DPKG_BUILDFLAGS dpkg-buildflags)
  if(ZANDREL_DEB AND NOT ZANDREL_DPKG_BUILDFLAGS)
    message(STATUS "No dpkg-buildflags (Debian: dpkg-dev; tools/install-deps): no .deb")
  elseif(ZANDREL_DEB AND CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$"
         AND NOT "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize")
    foreach(_flags CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                              ${ZANDREL_DPKG_BUILDFLAGS} --get ${_flags}
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE _deb_${_flags} OUTPUT_STRIP_TRAILING_WHITESPACE
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    include(ExternalProject)
    ExternalProject_Add(zandrel_deb_programs
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${PROJECT_BINARY_DIR}/deb-build
      PREFIX ${PROJECT_BINARY_DIR}/deb-build/external
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
                 -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
                 "-DCMAKE_CXX_FLAGS=${_deb_CPPFLAGS} ${_deb_CXXFLAGS}"
                 "-DCMAKE_EXE_LINKER_FLAGS=${_deb_LDFLAGS}"
                 -DZANDREL_STATIC=OFF -DZANDREL_TESTS=OFF -DZANDREL_DEBIAN_BUILD=ON
      INSTALL_COMMAND ""
      # Built again with the sources (a no-op where nothing changed).
      BUILD_ALWAYS ON)
    set(ZANDREL_DEB_PROGRAMS ${PROJECT_BINARY_DIR}/deb-build)
  endif()

  # Manual pages and the changelog compressed as Debian wants them: gzip -9n, so that the
  # same sources give the same bytes (no name, no time stamp).
  set(_deb ${PROJECT_BINARY_DIR}/deb)
  set(_deb_gzipped)
  foreach(_file man/zandrel.1 man/zandrel-script.1 packaging/deb/changelog)
    get_filename_component(_name ${_file} NAME)
    add_custom_command(OUTPUT ${_deb}/${_name}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${_file} ${_deb}/${_name}
                       COMMAND gzip -9nf ${_deb}/${_name}
                       DEPENDS ${PROJECT_SOURCE_DIR}/${_file} VERBATIM)
    list(APPEND _deb_gzipped ${_deb}/${_name}.gz)
  endforeach()
  add_custom_target(zandrel_deb_files ALL DEPENDS ${_deb_gzipped})

  # The .deb's files besides its programs: the install component "deb", which a plain
  # `cmake --install` leaves out.
  set(_deb_install COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${_deb}/zandrel.1.gz ${_deb}/zandrel-script.1.gz DESTINATION share/man/man1
          ${_deb_install})
  install(FILES packaging/deb/copyright README.md ${_deb}/changelog.gz
          DESTINATION share/doc/zandrel ${_deb_install})
  install(FILES packaging/deb/lintian-overrides DESTINATION share/lintian/overrides
          RENAME zandrel ${_deb_install})
  install(FILES completion/zandrel-script DESTINATION share/bash-completion/completions
          ${_deb_install})
endif()

set(CPACK_PACKAGE_NAME zandrel)
set(CPACK_PACKAGE_VENDOR "zandrel maintainers")
set(CPACK_PACKAGE_CONTACT "zandrel maintainers <maintainers@users.noreply.c-seed-d732ecbe.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "apply a line-oriented patch script to a tree of text files")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
string(TOLOWER ${CMAKE_SYSTEM_NAME} _system)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_processor x86_64)
else()
  set(_processor ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${_system}-${_processor})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_ZANDREL_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_ZANDREL_DEB_PROGRAMS ${ZANDREL_DEB_PROGRAMS})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-generators.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
  if(ZANDREL_DEB_PROGRAMS)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The extended description, lines within 80 columns; cpack puts the summary above it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "zandrel asks for two directories, reads the patch script zandrel.dat from
the current directory and writes an edited copy of every file that the
script names into the destination directory, copying, dropping and
inserting lines as the script says. Nothing is written into the source
directory, and a target is replaced only once it is complete.
.
zandrel-script writes zandrel.dat from two trees, the old and the new, and
checks a script over a source tree before zandrel runs it, showing what each
section would copy, drop and insert.")
endif()
include(CPack)
