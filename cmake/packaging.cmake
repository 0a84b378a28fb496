# lumire-extract as a Linux tool: its manual page, made from its own --help
# after it is linked, the install rule of the page, and a Debian package built
# by CPack (`cpack -G DEB` in the build tree, or the `package` target).

include(GNUInstallDirs)

set(LUMIRE_EXTRACT_SUMMARY "extract subtitles burnt into the picture of a video")
set(LUMIRE_PACKAGE_MAINTAINER
    "Lumire Extractor maintainers <maintainers@lumire-extractor.invalid>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")

# One date for the page and the changelog: SOURCE_DATE_EPOCH when the caller
# sets it, else the time of the last commit, so that a rebuild of the same
# commit gives the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE lumire_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE lumire_git_result)
    if(lumire_git_result EQUAL 0 AND lumire_commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${lumire_commit_time})
    endif()
  endif()
endif()
string(TIMESTAMP LUMIRE_PAGE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP LUMIRE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP LUMIRE_COPYRIGHT_YEAR "%Y" UTC)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(LUMIRE_GZIP gzip REQUIRED)

# The page is made from what the linked program prints, so it follows every
# change of the option table; gzip -9n keeps no name and no time stamp.
set(lumire_man_page ${CMAKE_BINARY_DIR}/man/lumire-extract.1)
add_custom_command(
  OUTPUT ${lumire_man_page} ${lumire_man_page}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make-manpage
          --output ${lumire_man_page}
          --summary ${LUMIRE_EXTRACT_SUMMARY}
          --date ${LUMIRE_PAGE_DATE}
          --readme ${CMAKE_SOURCE_DIR}/README.md
          -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:lumire-extract>
  COMMAND ${LUMIRE_GZIP} -9nkf ${lumire_man_page}
  DEPENDS lumire-extract ${CMAKE_SOURCE_DIR}/scripts/make-manpage ${CMAKE_SOURCE_DIR}/README.md
  COMMENT "Manual page lumire-extract.1 from lumire-extract --help"
  VERBATIM)
# Relocations read-only before the program runs, as Debian builds its programs.
target_link_options(lumire-extract PRIVATE LINKER:-z,relro LINKER:-z,now)

add_custom_target(lumire-extract-man ALL DEPENDS ${lumire_man_page} ${lumire_man_page}.gz)
install(FILES ${lumire_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Files only the Debian package carries: its copyright file and its changelog.
# They are put in place by a script that CPack runs in its staging tree, so a
# plain `cmake --install` installs the program and its page only.
set(LUMIRE_DEB_RELEASE 1)
set(LUMIRE_DEB_VERSION ${PROJECT_VERSION}-${LUMIRE_DEB_RELEASE})
set(lumire_deb_dir ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${lumire_deb_dir}/changelog.Debian @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/copyright.in ${lumire_deb_dir}/copyright @ONLY)
add_custom_command(
  OUTPUT ${lumire_deb_dir}/changelog.Debian.gz
  COMMAND ${LUMIRE_GZIP} -9nkf ${lumire_deb_dir}/changelog.Debian
  DEPENDS ${lumire_deb_dir}/changelog.Debian
  VERBATIM)
add_custom_target(lumire-extract-deb-docs ALL DEPENDS ${lumire_deb_dir}/changelog.Debian.gz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# CPack runs the script with DESTDIR set to its staging tree, which
# file(INSTALL) puts in front of the absolute destination.
file(WRITE ${lumire_deb_dir}/install-docs.cmake
"file(INSTALL \"${lumire_deb_dir}/copyright\" \"${lumire_deb_dir}/changelog.Debian.gz\"
     DESTINATION \"${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/lumire-extract\"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")
# With the PP-OCR engine's runtime on board: lintian is told why it carries
# libraries of its own.
if(LUMIRE_PPOCR_FOUND)
  file(APPEND ${lumire_deb_dir}/install-docs.cmake
"file(INSTALL \"${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides\"
     DESTINATION \"${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides\"
     RENAME lumire-extract
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumire-extract)
set(CPACK_PACKAGE_VENDOR "Lumire Extractor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LUMIRE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${LUMIRE_EXTRACT_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION
    "lumire-extract finds the subtitles burnt into the picture of a video and
writes each one out as a picture with its timing: a DVD subtitle stream in
the VobSub form (.idx and .sub), ready for players, mkvmerge and OCR tools,
or a frame list with one bitmap per subtitle. It decodes any video that
FFmpeg reads and runs the same filter code as the Lumire Extractor
plug-in for VirtualDub.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_SCRIPTS ${lumire_deb_dir}/install-docs.cmake)
# After the staging install, and its plain strip, the binary also loses the
# compiler's .comment and .note sections, as Debian's own packages do.
find_program(LUMIRE_STRIP NAMES ${CMAKE_STRIP} strip REQUIRED)
file(WRITE ${lumire_deb_dir}/strip-notes.cmake
"file(GLOB_RECURSE programs \"\${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*\")
foreach(program IN LISTS programs)
  execute_process(COMMAND \"${LUMIRE_STRIP}\" --remove-section=.comment --remove-section=.note \"\${program}\"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"strip failed on \${program}\")
  endif()
endforeach()
")
set(CPACK_PRE_BUILD_SCRIPTS ${lumire_deb_dir}/strip-notes.cmake)

set(CPACK_DEBIAN_PACKAGE_NAME lumire-extract)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMIRE_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LUMIRE_PACKAGE_MAINTAINER})
# dpkg-shlibdeps names the FFmpeg libraries the binary links (libavformat59
# and the others); OCR needs the Tesseract library and its English data, which
# are declared here until the program links the library itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libtesseract5, tesseract-ocr-eng")

include(CPack)
