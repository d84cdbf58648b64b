# Installing and packaging. Included before the subfolders, so that every
# install rule sees the same folders; the rules for the host and the plug-in
# run when the top folder is done, once their targets exist.
#
# Native builds make Debian packages (cpack -G DEB, or the package target):
#   vitrelle-host            the host, with the plug-in and its texts beside it
#   vitrelle-gegl            vitrelle:mirror in GEGL's system plug-in folder
#   libvitrelle-mirror1      the engine's shared library
#   libvitrelle-mirror-dev   its header, archive, CMake and pkg-config files
# The cross build makes a zip of the plug-in DLL and its localisation files.

# Debian's multiarch folder, whatever the prefix: GEGL looks for system
# plug-ins there, and pkg-config and the loader look there under /usr/local too.
if(NOT WIN32 AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} AND CMAKE_LIBRARY_ARCHITECTURE
   AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME vitrelle)
set(CPACK_PACKAGE_VENDOR "Vitrelle developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Image filter that mirrors an image across a line")
set(CPACK_PACKAGE_CONTACT "Vitrelle developers <developers@vitrelle.example.org>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

function(vitrelle_install_host_and_plugin)
  if(WIN32)
    # The DLL and its texts as a host's plug-in folder holds them.
    install(TARGETS vitrelle LIBRARY DESTINATION . RUNTIME DESTINATION . COMPONENT plugin)
    install(FILES ${PROJECT_SOURCE_DIR}/locale/vitrelle.loc DESTINATION . COMPONENT plugin)
    install(FILES ${PROJECT_SOURCE_DIR}/locale/de/vitrelle.loc DESTINATION de COMPONENT plugin)
    return()
  endif()
  if(NOT TARGET vitrelle-host)
    return()
  endif()
  # The host looks for the plug-in beside its own program, through the link
  # in bin; the texts lie beside the plug-in.
  set(private ${CMAKE_INSTALL_LIBDIR}/vitrelle)
  install(TARGETS vitrelle-host RUNTIME DESTINATION ${private} COMPONENT host)
  install(TARGETS vitrelle LIBRARY DESTINATION ${private} COMPONENT host)
  install(FILES ${PROJECT_SOURCE_DIR}/locale/vitrelle.loc DESTINATION ${private} COMPONENT host)
  install(FILES ${PROJECT_SOURCE_DIR}/locale/de/vitrelle.loc DESTINATION ${private}/locale/de COMPONENT host)
  file(RELATIVE_PATH target /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${private}/vitrelle-host)
  set(link ${CMAKE_BINARY_DIR}/packaging/vitrelle-host)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
endfunction()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vitrelle-${CPACK_PACKAGE_VERSION}-win32)
  set(CPACK_COMPONENTS_ALL plugin)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL host gegl mirror mirror-dev)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A shlibs file for the package holding a library with a SONAME.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vitrelle.example.org/")
  set(CPACK_DEBIAN_HOST_PACKAGE_NAME vitrelle-host)
  set(CPACK_DEBIAN_HOST_PACKAGE_SECTION graphics)
  set(CPACK_COMPONENT_HOST_DESCRIPTION
      "Reference host for the Vitrelle mirror filter\n"
      "Loads the Vitrelle plug-in as a paint application would and applies it to\n"
      "images and animations, replays sessions and serves a workbench page.")
  set(CPACK_DEBIAN_GEGL_PACKAGE_NAME vitrelle-gegl)
  set(CPACK_DEBIAN_GEGL_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_GEGL_PACKAGE_ENHANCES "gimp, gegl")
  set(CPACK_COMPONENT_GEGL_DESCRIPTION
      "GEGL operation vitrelle:mirror\n"
      "Mirrors an image across a line given by a pivot and an angle, for GIMP\n"
      "(Tools, GEGL Operation) and the gegl program, installed for every user.")
  set(CPACK_DEBIAN_MIRROR_PACKAGE_NAME libvitrelle-mirror1)
  set(CPACK_DEBIAN_MIRROR_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_MIRROR_DESCRIPTION
      "Vitrelle mirror engine, shared library\n"
      "Mirrors premultiplied RGBA images (8-bit or float) across a line.")
  set(CPACK_DEBIAN_MIRROR-DEV_PACKAGE_NAME libvitrelle-mirror-dev)
  set(CPACK_DEBIAN_MIRROR-DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_MIRROR-DEV_PACKAGE_DEPENDS "libvitrelle-mirror1 (= ${CPACK_PACKAGE_VERSION})")
  set(CPACK_COMPONENT_MIRROR-DEV_DESCRIPTION
      "Vitrelle mirror engine, development files\n"
      "The C header vitrelle/mirror.h, the static library, and the CMake package\n"
      "(find_package(VitrelleMirror)) and pkg-config file (vitrelle-mirror).")

  # The loader's cache is refreshed when the shared library comes or goes.
  set(extra ${CMAKE_BINARY_DIR}/packaging/mirror-control)
  file(MAKE_DIRECTORY ${extra})
  file(WRITE ${extra}/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_MIRROR_PACKAGE_CONTROL_EXTRA ${extra}/triggers)
  set(CPACK_DEBIAN_MIRROR_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  # Each package's copyright and changelog, as Debian wants them.
  find_program(VITRELLE_GZIP gzip REQUIRED)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  foreach(component host gegl mirror mirror-dev)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    set(doc ${CMAKE_BINARY_DIR}/packaging/doc/${package})
    file(MAKE_DIRECTORY ${doc})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${doc}/copyright @ONLY)
    if(NOT EXISTS ${doc}/changelog.gz)
      file(WRITE ${doc}/changelog
           "${package} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
           "  * Built from the Vitrelle source tree.\n\n"
           " -- ${CPACK_PACKAGE_CONTACT}  ${changelog_date}\n")
      execute_process(COMMAND ${VITRELLE_GZIP} -9nf ${doc}/changelog)
    endif()
    install(FILES ${doc}/copyright ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

cmake_language(DEFER CALL vitrelle_install_host_and_plugin)
include(CPack)
