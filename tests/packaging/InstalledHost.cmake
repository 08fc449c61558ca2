# Installs the build into a scratch prefix and builds the example host
# against it twice, as an integrator would: through the CMake package
# (find_package(TessarkLua CONFIG)) and through pkg-config (tessark-lua).
# Each build runs with the plug-ins the package names and prints the
# expected text. A request for a later major version is refused.
#   cmake -DINSTALL_FROM=<build> -DWORK=<scratch> -DHOST=<examples/host> -DEXPECTED=<file>
#         -DVERSION=<project version> -DCXX=<compiler> -DGENERATOR=<generator> -P InstalledHost.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var INSTALL_FROM WORK HOST EXPECTED VERSION CXX GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "InstalledHost.cmake needs -D${var}=...")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_output what program)
  run("${what}" ${program})
  file(READ ${EXPECTED} expected)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "${what} printed other than ${EXPECTED}:\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run("installing ${INSTALL_FROM}" ${CMAKE_COMMAND} --install ${INSTALL_FROM} --prefix ${prefix})

# The CMake package.
run("configuring the example host against the CMake package"
    ${CMAKE_COMMAND} -S ${HOST} -B ${WORK}/cmake-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run("building the example host against the CMake package" ${CMAKE_COMMAND} --build ${WORK}/cmake-build)
expect_output("the example host built with the CMake package" ${WORK}/cmake-build/tessark-host-example)

file(WRITE ${WORK}/too-new/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.25)\nproject(too_new LANGUAGES NONE)\nfind_package(TessarkLua 99 CONFIG REQUIRED)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/too-new -B ${WORK}/too-new/build -DCMAKE_PREFIX_PATH=${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "version: ${VERSION}")
  message(FATAL_ERROR "find_package(TessarkLua 99) did not refuse version ${VERSION}:\n${err}")
endif()

# pkg-config.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run("pkg-config --modversion" pkg-config --modversion tessark-lua)
string(STRIP "${out}" modversion)
if(NOT modversion STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config gives version ${modversion}, the project ${VERSION}")
endif()
run("pkg-config --variable=plugindir" pkg-config --variable=plugindir tessark-lua)
string(STRIP "${out}" plugindir)
if(NOT EXISTS ${plugindir}/6514DI12-88DI-480V-I3V8-7730A0DA23D3.so)
  message(FATAL_ERROR "pkg-config's plugindir ${plugindir} holds no plug-in")
endif()
run("pkg-config --cflags --libs" pkg-config --cflags --libs tessark-lua)
separate_arguments(flags UNIX_COMMAND "${out}")
run("building the example host with pkg-config"
    ${CXX} -std=c++20 ${HOST}/main.cpp "-DTESSARK_PLUGIN_DIR=\"${plugindir}\"" ${flags} -o ${WORK}/pc-host)
expect_output("the example host built with pkg-config" ${WORK}/pc-host)
