# What integrators find and install: the CMake package (TessarkLua), the
# pkg-config file (tessark-lua) and the Debian package of the whole install
# (CPack). Included from the top level, where CPack must be included; every
# install() rule of the tree goes into the package, with nothing to add here.
include(CMakePackageConfigHelpers)

set(TESSARK_INSTALL_INCLUDE_DIR include/tessark)
set(TESSARK_INSTALL_PLUGIN_DIR lib/tessark)
set(TESSARK_PLUGIN_FILE "6514DI12-88DI-480V-I3V8-7730A0DA23D3.so")
set(TESSARK_VALUE_FILE "BE69CCC4-CFC1-4362-AC81-767D199BBFC3.so")
set(TESSARK_CMAKE_DIR lib/cmake/TessarkLua)
set(TESSARK_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TessarkLuaConfig.cmake.in
  ${TESSARK_PACKAGING_OUT}/TessarkLuaConfig.cmake
  INSTALL_DESTINATION ${TESSARK_CMAKE_DIR}
  PATH_VARS TESSARK_INSTALL_INCLUDE_DIR TESSARK_INSTALL_PLUGIN_DIR)
# The interface keeps within a major version.
write_basic_package_version_file(${TESSARK_PACKAGING_OUT}/TessarkLuaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${TESSARK_PACKAGING_OUT}/TessarkLuaConfig.cmake ${TESSARK_PACKAGING_OUT}/TessarkLuaConfigVersion.cmake
        DESTINATION ${TESSARK_CMAKE_DIR})

# pkg-config files hold absolute paths: the prefix is written when the tree
# is installed (cmake --install --prefix, or the package's /usr).
set(TESSARK_PC_PREFIX "@TESSARK_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tessark-lua.pc.in ${TESSARK_PACKAGING_OUT}/tessark-lua.pc.in @ONLY)
install(CODE "
  set(TESSARK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${TESSARK_PACKAGING_OUT}/tessark-lua.pc.in\" \"${TESSARK_PACKAGING_OUT}/pc/tessark-lua.pc\" @ONLY)
  file(INSTALL \"${TESSARK_PACKAGING_OUT}/pc/tessark-lua.pc\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/pkgconfig\")
")

# --- the Debian package: one per Lua backend, named for it ---
# Both install the same files (/usr/bin/tessark, the plug-in), so they
# cannot coexist: each provides, conflicts with and replaces "tessark", and
# installing one takes the other away.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "tessark-${TESSARK_LUA}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessark")
set(CPACK_PACKAGE_CONTACT "Tessark developers <tessark@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Lua Script channel plug-in (${TESSARK_LUA}), its engine library and the tessark host")
set(CPACK_PACKAGE_DESCRIPTION
    "The Lua Script channel plug-in built against ${TESSARK_LUA}, the stand-in engine library and the value-channel library it runs with, the command-line host tessark, the headers, the CMake package TessarkLua and the pkg-config file tessark-lua for hosts, and editor support for script authors in /usr/share/tessark.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PROVIDES tessark)
set(CPACK_DEBIAN_PACKAGE_CONFLICTS tessark)
set(CPACK_DEBIAN_PACKAGE_REPLACES tessark)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS lua-check)
# The dependencies are what dpkg-shlibdeps finds the programs and libraries
# need; the package's own libraries live in lib/tessark, found there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TESSARK_PLUGIN_DIR})
set(CPACK_STRIP_FILES ON)
include(CPack)
