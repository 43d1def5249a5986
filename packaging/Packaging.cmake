# Install rules and the Debian package of the installer.
#
#   cmake --install build --prefix /usr/local     the executables, the installer's menu entry, its icons in the
#                                                 hicolor sizes and the manual page
#   cpack -G DEB (in the build folder)            scrivex-installer_<version>_<arch>.deb, its
#                                                 dependencies taken from the shared libraries
#                                                 the executable links (dpkg-shlibdeps)
if(NOT TARGET scrivex-installer)
  return()
endif()

include(GNUInstallDirs)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_out})

install(TARGETS scrivex-installer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging_dir}/scrivex-installer.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Icons: the window icon scaled down to the usual menu sizes (never up: a blurred icon is worse
# than the menu scaling the largest one). Metadata is stripped so the pictures are the same on
# every build.
find_program(SCRIVEX_CONVERT convert)
set(icon_source ${PROJECT_SOURCE_DIR}/app/res/icon.png)
if(SCRIVEX_CONVERT AND EXISTS ${icon_source})
  set(icon_files)
  foreach(size 16 22 24 32 48)
    set(icon ${packaging_out}/icons/${size}x${size}/scrivex-installer.png)
    add_custom_command(OUTPUT ${icon}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${size}x${size}
      COMMAND ${SCRIVEX_CONVERT} ${icon_source} -resize ${size}x${size} -strip
              -define png:exclude-chunks=date,time ${icon}
      DEPENDS ${icon_source}
      VERBATIM)
    list(APPEND icon_files ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(scrivex_icons ALL DEPENDS ${icon_files})
else()
  message(WARNING "ImageMagick's convert or app/res/icon.png is missing: no menu icons are installed")
endif()

# The manual pages, written once in markdown (man/<program>.1.md) and turned into roff,
# gzip-compressed as Debian installs manual pages: the installer's, and those of the publisher's
# release tool, collector and report.
find_program(SCRIVEX_MD2MAN go-md2man)
if(SCRIVEX_MD2MAN)
  set(man_pages)
  foreach(program scrivex-installer scrivex-collector scrivex-funnel scrivex-publish)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(man_source ${PROJECT_SOURCE_DIR}/man/${program}.1.md)
    set(man_page ${packaging_out}/${program}.1)
    add_custom_command(OUTPUT ${man_page} ${man_page}.gz
      COMMAND ${CMAKE_COMMAND} -DIN=${man_source} -DOUT=${man_page}.md -DVERSION=${PROJECT_VERSION}
              -P ${packaging_dir}/configure_version.cmake
      COMMAND ${SCRIVEX_MD2MAN} -in ${man_page}.md -out ${man_page}
      COMMAND gzip -9nf -k ${man_page}
      DEPENDS ${man_source} ${packaging_dir}/configure_version.cmake
      COMMENT "Writing the manual page ${program}(1)"
      VERBATIM)
    list(APPEND man_pages ${man_page}.gz)
    install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_target(scrivex_man ALL DEPENDS ${man_pages})
else()
  message(WARNING "go-md2man is missing (tools/setup/install-deps.sh): the manual pages are not built")
endif()

# The publisher's release tool.
if(TARGET scrivex-publish)
  install(TARGETS scrivex-publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The publisher's collector and report, with an example systemd unit for the collector.
if(TARGET scrivex-collector AND TARGET scrivex-funnel)
  install(TARGETS scrivex-collector scrivex-funnel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${packaging_dir}/scrivex-collector.service
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/scrivex-installer/examples)
endif()

# What Debian asks of every package: the copyright file and a changelog (named as a native
# package's, the version having no Debian revision).
set(changelog ${packaging_out}/changelog)
file(WRITE ${changelog}
"scrivex-installer (${PROJECT_VERSION}) stable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- Scrivex Packaging <packaging@scrivex.example>  Sat, 12 Dec 2026 12:00:00 +0000
")
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND gzip -9nf -k ${changelog}
  DEPENDS ${changelog}
  VERBATIM)
add_custom_target(scrivex_changelog ALL DEPENDS ${changelog}.gz)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/scrivex-installer)
install(FILES ${packaging_dir}/copyright ${changelog}.gz DESTINATION ${doc_dir})

set(CPACK_PACKAGE_NAME scrivex-installer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR OrvaneSoft)
set(CPACK_PACKAGE_CONTACT "Scrivex Packaging <packaging@scrivex.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "web installer for the Scrivex desktop application")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://scrivex.example/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, xdg-user-dirs")
# The extended description; CPack puts the summary above it as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A small graphical installer that carries none of the product's files: it
resolves and downloads the Scrivex installation package, verifies its MD5
checksum, runs it silently while showing its progress, removes an older
installation first and records the new one. An unattended mode
(-silent=true) serves scripted installations.
.
For the publisher: scrivex-publish signs a release, lays it out for nginx or
Apache httpd and checks the published address as the installer would;
scrivex-collector receives the installer's analytics
records and stores them in SQLite or PostgreSQL; scrivex-funnel reports
the installation funnel as an HTML page with charts and as JSON.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
