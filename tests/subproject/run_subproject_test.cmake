# Configures, builds and runs tests/subproject, which builds zazavid from source as a dependency.
# Arguments: -DBIN=<build tree> -DSRC=<source tree> -DGENERATOR=<CMake generator>
set(work ${BIN}/tests/subproject)
file(REMOVE_RECURSE ${work})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC}/tests/subproject -B ${work} -G ${GENERATOR}
                        -DZAZAVID_SRC=${SRC} -DCMAKE_BUILD_TYPE=Release
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc)
  message(FATAL_ERROR "subproject configure failed:\n${out}\n${err}")
endif()
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${work} --target app -j ${cores}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc)
  message(FATAL_ERROR "subproject build failed:\n${out}\n${err}")
endif()
execute_process(COMMAND ${work}/app RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message("${out}")
if(rc OR NOT out MATCHES "host volume 24\ndevice signs 24\n")
  message(FATAL_ERROR "unexpected subproject output (status ${rc})")
endif()
