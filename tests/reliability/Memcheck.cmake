# Writes a test folder that runs every test of a build under valgrind
# memcheck: <out>/CTestTestfile.cmake, run with ctest --test-dir <out>.
#   cmake -DBUILD=<build folder> -DOUT=<folder> -DRUNNER=<memcheck-run.sh> -P Memcheck.cmake
# Each test's own command runs under the runner; a test that runs the
# command-line host through RunExample.cmake gets the host under valgrind
# instead of cmake. Left out, with the reason:
#   tools_installed_tree: it installs the build and runs the installed host,
#     whose path RunExample.cmake makes itself; the same run of the same code
#     is tools_example_01-values, which runs under valgrind.
#   packaging_exported_symbols, packaging_installed_host, packaging_deb: they
#     run nm, compilers, cpack and dpkg on the build, not its code; the
#     example host they build is packaging_example_host, run under valgrind.
#   tools_EngineFaults_test: it starts the host hundreds of times, each
#     start about a second under valgrind, which on two busy cores outlasts
#     the test's timeout; the same runs under AddressSanitizer (make
#     test-asan) catch the memory faults a failed engine call could cause.
#   Cli.RunningOutOfMemoryEndsInAMessage (of tools_Cli_test): the host runs
#     out of memory on purpose and must catch std::bad_alloc; valgrind's
#     operator new cannot throw and ends the program instead.
#   Cli.TicksAreSimulatedUnlessRealTimeIsAsked (of tools_Cli_test): it
#     measures wall-clock pacing of frames, which a program slowed down some
#     thirty times by valgrind does not keep (its first frame starts late).
#   Cli.ALoopingFinaliserEndsTheToolAfterItsOutput (of tools_Cli_test): the
#     tool's watch thread must run while the main thread spins in a
#     finaliser; valgrind runs one thread at a time and a spinning thread
#     keeps it (the plain and sanitizer builds run the case).
#   Cli.AFinaliserThatLoopsDuringARunEndsTheTool (of tools_Cli_test): the
#     same, for the plug-in's watchdog thread.
#   ScriptGuardsHostile.DISABLED_AChainOfAHundredThousandChannels... (of
#     reliability_ScriptGuardsHostile_test): disabled in every build, run on
#     request; its 100,000 states take gigabytes, which valgrind's shadow
#     memory would double.
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD OUT RUNNER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "Memcheck.cmake needs -D${var}=...")
  endif()
endforeach()
set(skipped tools_installed_tree packaging_exported_symbols packaging_installed_host packaging_deb
            tools_EngineFaults_test)
# <test>=<GoogleTest cases left out of it>
set(casesLeftOut "tools_Cli_test=Cli.RunningOutOfMemoryEndsInAMessage:Cli.TicksAreSimulatedUnlessRealTimeIsAsked:Cli.ALoopingFinaliserEndsTheToolAfterItsOutput:Cli.AFinaliserThatLoopsDuringARunEndsTheTool")

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BUILD} --show-only=json-v1
                OUTPUT_VARIABLE json RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed: ${err}")
endif()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/logs)
set(testfile "# Made by Memcheck.cmake: the tests of ${BUILD} under valgrind memcheck.\n")
string(JSON count LENGTH "${json}" tests)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests ${i} name)
  if(name IN_LIST skipped)
    continue()
  endif()
  string(JSON argc LENGTH "${json}" tests ${i} command)
  math(EXPR argLast "${argc} - 1")
  set(command "")
  set(isExample FALSE)
  foreach(a RANGE ${argLast})
    string(JSON arg GET "${json}" tests ${i} command ${a})
    if(arg MATCHES "^-DTOOL=(.*)$")
      # The host under the runner, through a small script in its place.
      set(wrapper ${OUT}/${name}-tool.sh)
      file(WRITE ${wrapper} "#!/bin/sh\nexec '${RUNNER}' '${OUT}/logs' '${name}-tool' '${CMAKE_MATCH_1}' \"$@\"\n")
      file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
      set(arg "-DTOOL=${wrapper}")
      set(isExample TRUE)
    endif()
    string(APPEND command " [==[${arg}]==]")
  endforeach()
  if(NOT isExample)
    set(command " [==[${RUNNER}]==] [==[${OUT}/logs]==] [==[${name}]==]${command}")
  endif()
  foreach(entry ${casesLeftOut})
    if(entry MATCHES "^${name}=(.*)$")
      string(APPEND command " [==[--gtest_filter=-${CMAKE_MATCH_1}]==]")
    endif()
  endforeach()
  string(APPEND testfile "add_test([==[${name}]==]${command})\n")
  # The test's own properties that matter for running it.
  string(JSON propCount ERROR_VARIABLE noProps LENGTH "${json}" tests ${i} properties)
  if(NOT noProps)
    math(EXPR propLast "${propCount} - 1")
    foreach(p RANGE ${propLast})
      string(JSON prop GET "${json}" tests ${i} properties ${p} name)
      if(prop STREQUAL "WORKING_DIRECTORY")
        string(JSON value GET "${json}" tests ${i} properties ${p} value)
        string(APPEND testfile "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${value}]==])\n")
      endif()
    endforeach()
  endif()
endforeach()
file(WRITE ${OUT}/CTestTestfile.cmake "${testfile}")
message(STATUS "memcheck: the tests of ${BUILD} but ${skipped}; cases left out: ${casesLeftOut}")
