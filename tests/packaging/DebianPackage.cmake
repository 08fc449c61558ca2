# Builds the Debian package of the build (CPack) and checks it as apt would
# install it: its name, version and relations; every file the package
# promises; that every library its programs and libraries need is either
# in it or comes from a package it depends on; and, unpacked into a
# scratch root, that its tessark runs an example from there. Where apt-get
# is present, it also resolves the package's dependencies (a simulation).
#   cmake -DBUILD=<build> -DWORK=<scratch> -DLUA=<lua5.1|luajit> -DVERSION=<version>
#         -DEXAMPLE=<examples/01-values> -DCPACK=<cpack> -P DebianPackage.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD WORK LUA VERSION EXAMPLE CPACK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "DebianPackage.cmake needs -D${var}=...")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
run("cpack" ${CPACK} --config ${BUILD}/CPackConfig.cmake -B ${WORK}/out)
run("dpkg --print-architecture" dpkg --print-architecture)
string(STRIP "${out}" arch)
set(deb ${WORK}/out/tessark-${LUA}_${VERSION}_${arch}.deb)
if(NOT EXISTS ${deb})
  file(GLOB made ${WORK}/out/*.deb)
  message(FATAL_ERROR "no ${deb}; cpack made: ${made}")
endif()

# The control fields.
function(field name)
  run("dpkg-deb -f ${name}" dpkg-deb -f ${deb} ${name})
  string(STRIP "${out}" value)
  set(${name} "${value}" PARENT_SCOPE)
endfunction()
foreach(name Package Version Provides Conflicts Replaces Depends)
  field(${name})
endforeach()
foreach(pair "Package=tessark-${LUA}" "Version=${VERSION}" "Provides=tessark" "Conflicts=tessark" "Replaces=tessark")
  string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
  if(NOT "${${CMAKE_MATCH_1}}" STREQUAL "${CMAKE_MATCH_2}")
    message(FATAL_ERROR "${deb}: ${CMAKE_MATCH_1} is '${${CMAKE_MATCH_1}}', not '${CMAKE_MATCH_2}'")
  endif()
endforeach()
string(REGEX REPLACE " *\\([^)]*\\)" "" dependsNames "${Depends}")
# Every package named, alternatives ("a | b") included.
string(REGEX REPLACE ", | \\| " ";" dependsNames "${dependsNames}")

# The files.
run("dpkg-deb -x" dpkg-deb -x ${deb} ${WORK}/root)
set(plugindir usr/lib/tessark)
foreach(path usr/bin/tessark ${plugindir}/6514DI12-88DI-480V-I3V8-7730A0DA23D3.so
             ${plugindir}/BE69CCC4-CFC1-4362-AC81-767D199BBFC3.so ${plugindir}/libtessark_engine.so
             usr/include/tessark/engine/Engine.h usr/include/tessark/host/OrvChannel.h
             usr/include/tessark/plugin/Kel_Lua.h usr/include/tessark/plugin/ScriptGuards.h
             usr/include/tessark/plugin/PluginVersion.h usr/share/tessark/library.lua usr/share/tessark/luacheckrc
             usr/lib/cmake/TessarkLua/TessarkLuaConfig.cmake usr/lib/cmake/TessarkLua/TessarkLuaConfigVersion.cmake
             usr/lib/pkgconfig/tessark-lua.pc)
  if(NOT EXISTS ${WORK}/root/${path})
    message(FATAL_ERROR "${deb} has no /${path}")
  endif()
endforeach()
file(READ ${WORK}/root/usr/lib/pkgconfig/tessark-lua.pc pc)
if(NOT pc MATCHES "prefix=/usr\n" OR NOT pc MATCHES "Version: ${VERSION}\n")
  message(FATAL_ERROR "the packaged tessark-lua.pc is not for /usr and version ${VERSION}:\n${pc}")
endif()

# Every library an ELF file of the package needs: its own, or one of a
# package it depends on.
file(GLOB_RECURSE files LIST_DIRECTORIES false ${WORK}/root/usr/bin/* ${WORK}/root/usr/lib/*.so*)
file(GLOB own RELATIVE ${WORK}/root/${plugindir} ${WORK}/root/${plugindir}/*)
foreach(file IN LISTS files)
  run("readelf -d ${file}" readelf -d ${file})
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" needed "${out}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" library "${entry}")
    if(library IN_LIST own)
      continue()
    endif()
    execute_process(COMMAND dpkg -S "*/${library}" OUTPUT_VARIABLE owners ERROR_QUIET)
    string(REGEX MATCHALL "(^|\n)[^:\n]+" owners "${owners}")
    set(found FALSE)
    foreach(owner IN LISTS owners)
      string(STRIP "${owner}" owner)
      if(owner IN_LIST dependsNames)
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${file} needs ${library} (of ${owners}), which no dependency of ${deb} gives: ${Depends}")
    endif()
  endforeach()
endforeach()

# The unpacked tessark finds its plug-ins beside it and runs an example.
run("tessark --version" ${WORK}/root/usr/bin/tessark --version)
if(NOT out MATCHES "^tessark ${VERSION}," OR NOT out MATCHES "from ${WORK}/root/usr/bin/../lib/tessark/")
  message(FATAL_ERROR "the unpacked tessark --version says:\n${out}")
endif()
file(COPY ${EXAMPLE}/ DESTINATION ${WORK}/example)
execute_process(COMMAND ${WORK}/root/usr/bin/tessark run scene.toml --frames 3 WORKING_DIRECTORY ${WORK}/example
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${EXAMPLE}/expected.txt expected)
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "the unpacked tessark ran ${EXAMPLE} with ${rc}:\n${out}\n${err}")
endif()

# apt resolves what the package depends on.
find_program(APT_GET apt-get)
if(APT_GET)
  run("apt-get install --simulate ${deb}" ${APT_GET} install --simulate --no-install-recommends ${deb})
  if(NOT out MATCHES "Inst tessark-${LUA} ")
    message(FATAL_ERROR "apt-get would not install ${deb}:\n${out}")
  endif()
endif()
