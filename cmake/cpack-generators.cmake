# Read by cpack once for each generator: which install components of which build make the
# package. The .deb takes its programs from the nested build deb-build/ and its other files
# from the component "deb"; every other package takes the programs and the default component.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT CPACK_ZANDREL_DEB_PROGRAMS)
    message(FATAL_ERROR "This build makes no programs for the .deb: it needs a Release build "
                        "without sanitizers, dpkg-buildflags and ZANDREL_DEB on")
  endif()
  # Without dpkg-shlibdeps cpack would make a .deb without Depends.
  find_program(ZANDREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT ZANDREL_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "The .deb needs dpkg-shlibdeps (Debian: dpkg-dev; tools/install-deps)")
  endif()
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ZANDREL_DEB_PROGRAMS};zandrel;programs;/"
                                   "${CPACK_ZANDREL_BINARY_DIR};zandrel;deb;/")
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ZANDREL_BINARY_DIR};zandrel;programs;/"
                                   "${CPACK_ZANDREL_BINARY_DIR};zandrel;Unspecified;/")
endif()
