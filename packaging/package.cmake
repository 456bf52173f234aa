# What `cmake --install` puts beside the program and its web extension, and the Debian package
# made of it all. The package: configure a build of its own for /usr, then cpack -G DEB there
# (scripts/test-deb.sh does both).
set(ZANDREL_PACKAGE_MAINTAINER "Zandrel <desktop@zandrel.test>" CACHE STRING
    "The Debian package's maintainer, as Name <address>")

install(FILES ${CMAKE_CURRENT_LIST_DIR}/zandrel.desktop DESTINATION share/applications
        RENAME app.zandrel.desktop.desktop)
# The bundle icons by their hicolor sizes; 128x128@2x is the 256 one.
foreach(icon IN ITEMS "32x32=32x32" "128x128=128x128" "128x128@2x=256x256")
  string(REPLACE "=" ";" icon ${icon})
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file}.png DESTINATION share/icons/hicolor/${size}/apps
          RENAME zandrel.png)
endforeach()

# The copyright file (the program and the Geologica font it embeds), the changelog and the
# manual page, compressed as Debian wants them.
set(docs_dir ${CMAKE_BINARY_DIR}/packaging)
set(docs ${docs_dir}/copyright ${docs_dir}/changelog.gz ${docs_dir}/zandrel.1.gz)
add_custom_command(
  OUTPUT ${docs}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_docs.py
          --source ${CMAKE_SOURCE_DIR} --out-dir ${docs_dir} --version ${PROJECT_VERSION}
          --maintainer ${ZANDREL_PACKAGE_MAINTAINER}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_docs.py ${CMAKE_CURRENT_LIST_DIR}/copyright.in
          ${CMAKE_CURRENT_LIST_DIR}/zandrel.1 ${CMAKE_SOURCE_DIR}/ui/OFL.txt
  COMMENT "Making the package's copyright file, changelog and manual page"
  VERBATIM)
add_custom_target(zandrel-docs ALL DEPENDS ${docs})
if(TARGET zandrel)
  add_dependencies(zandrel zandrel-docs)
endif()
install(FILES ${docs_dir}/copyright ${docs_dir}/changelog.gz DESTINATION share/doc/zandrel)
install(FILES ${docs_dir}/zandrel.1.gz DESTINATION share/man/man1)

# A stripped install (cpack's, `cmake --install --strip`) also drops the compiler's notes, as
# Debian's own packages do.
if(TARGET zandrel)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(file bin/zandrel ${ZANDREL_WEBEXT_DESTINATION}/zandrel-webext.so)
      set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\")
      if(EXISTS \"\${path}\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                                --remove-section=.note \"\${path}\" COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endif()")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zandrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZANDREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Zandrel service")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Shows the Zandrel service's site in a window of its own under a slim title bar,\n"
       "keeps a click-through overlay over the game's window while the game is in\n"
       "front, takes the global hotkeys the site's pages register, pairs the game\n"
       "companion and lives in the system tray. Runs on X11.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZANDREL_SITE_URL})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies from the binaries' own needs (dpkg-shlibdeps), not a hand-kept list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The prefix the program was built for is where it looks for its web extension.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# update-desktop-database and the icon cache run from desktop-file-utils' and the icon theme's
# own triggers on the folders these files go to: the package needs no maintainer scripts.
include(CPack)
