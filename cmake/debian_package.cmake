# What the project's Debian packages share: the compressed files that Debian
# asks for, and the fields that every one of the packages has.
include(GNUInstallDirs)
find_program(VELNOR_GZIP gzip REQUIRED)
set(VELNOR_PACKAGE_MAINTAINER "The velnor developers <velnor-devel@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")

# `output`, gzip -9n of `source`: no name and no time stamp in it, so that the
# package comes out the same at every build.
function(velnor_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${VELNOR_GZIP} -9n -c ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
endfunction()

# The package's name, the project's version, the maintainer, where it installs
# and Debian's file name; a macro, so that CPack, included after it, sees them.
macro(velnor_debian_package name)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ${name})
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT ${VELNOR_PACKAGE_MAINTAINER})
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_STRIP_FILES ON)
endmacro()
