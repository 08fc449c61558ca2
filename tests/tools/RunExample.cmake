# Runs the command-line host on an example in a copy of its folder and
# compares what it prints on stdout with the expected file.
#   cmake -DTOOL=<tessark> -DEXAMPLE=<folder> -DWORK=<scratch folder>
#         -DEXPECTED=<file> [-DARGS=<run arguments, space-separated>]
#         [-DINSTALL_FROM=<build folder>] -P RunExample.cmake
# The example runs as it is, with no step first: the group files it loads
# are committed beside their scene, and each groups/<name>.toml must save
# to exactly the committed <name>.grp, so the two never drift. With INSTALL_FROM
# the build is installed into <scratch folder>/prefix first and the installed
# tool runs, finding its plug-ins in the installed tree.
foreach(var EXAMPLE WORK EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunExample.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(COPY ${EXAMPLE}/ DESTINATION ${WORK})

if(DEFINED INSTALL_FROM)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${INSTALL_FROM} --prefix ${WORK}/prefix
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installing ${INSTALL_FROM} failed (${rc}):\n${err}")
  endif()
  foreach(installed bin/tessark include/tessark/host/OrvChannel.h share/tessark/library.lua share/tessark/luacheckrc
                    lib/lua/5.1/tessark.so)
    if(NOT EXISTS ${WORK}/prefix/${installed})
      message(FATAL_ERROR "the installed tree has no ${installed}")
    endif()
  endforeach()
  set(TOOL ${WORK}/prefix/bin/tessark)
elseif(NOT DEFINED TOOL)
  message(FATAL_ERROR "RunExample.cmake needs -DTOOL=... or -DINSTALL_FROM=...")
endif()

file(GLOB groups ${WORK}/groups/*.toml)
foreach(group ${groups})
  get_filename_component(name ${group} NAME_WE)
  execute_process(COMMAND ${TOOL} save groups/${name}.toml -o saved-${name}.grp
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tessark save groups/${name}.toml failed (${rc}):\n${err}")
  endif()
  file(SHA256 ${WORK}/saved-${name}.grp saved)
  if(NOT EXISTS ${WORK}/${name}.grp)
    message(FATAL_ERROR "${EXAMPLE} has no ${name}.grp: write it with tessark save groups/${name}.toml -o ${name}.grp")
  endif()
  file(SHA256 ${WORK}/${name}.grp committed)
  if(NOT saved STREQUAL committed)
    message(FATAL_ERROR "${EXAMPLE}/${name}.grp is not what tessark save groups/${name}.toml writes: write it again")
  endif()
endforeach()

separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${TOOL} run scene.toml ${args}
                WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tessark run ${ARGS} exited with ${rc}\nstdout:\n${out}\nstderr:\n${err}")
endif()
file(READ ${EXPECTED} expected)
if(NOT out STREQUAL expected)
  file(WRITE ${WORK}/actual.txt "${out}")
  message(FATAL_ERROR "stdout differs from ${EXPECTED} (written to ${WORK}/actual.txt)\n"
                      "expected:\n${expected}\nactual:\n${out}\nstderr:\n${err}")
endif()
