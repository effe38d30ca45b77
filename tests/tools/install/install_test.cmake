# Installs the build into a scratch prefix, then builds and runs two small
# programs against that copy (one of the whole library, one of the GIF core
# alone), once through find_package and once through pkg-config. Arguments:
# BUILD_DIR, SOURCE_DIR, WORK_DIR, CXX, GENERATOR, SANITIZE (the build's
# sanitizers, which the programs must link as well).

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(flags "")
if(SANITIZE)
  string(REPLACE ";" "," list "${SANITIZE}")
  set(flags "-fsanitize=${list}")
endif()

# Through the CMake package, reusing the build's compiler cache when it has one.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
    -DCMAKE_CXX_COMPILER_LAUNCHER=$ENV{CMAKE_CXX_COMPILER_LAUNCHER})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run(${WORK_DIR}/cmake/consumer)
if(NOT output STREQUAL "frames 2\n")
  message(FATAL_ERROR "find_package build printed: ${output}")
endif()
run(${WORK_DIR}/cmake/core_consumer)
if(NOT output STREQUAL "frames 2 255 0\n")
  message(FATAL_ERROR "find_package build of the core printed: ${output}")
endif()

# Through pkg-config, as a Makefile would.
find_program(PKG_CONFIG NAMES pkgconf pkg-config REQUIRED)
file(GLOB pc_dirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
run(${PKG_CONFIG} --cflags --libs rxgif)
string(STRIP "${output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${flags}")
run(${CXX} -std=c++20 ${extra} ${SOURCE_DIR}/consumer.cpp -o ${WORK_DIR}/pc-consumer ${pc_flags})
run(${WORK_DIR}/pc-consumer)
if(NOT output STREQUAL "frames 2\n")
  message(FATAL_ERROR "pkg-config build printed: ${output}")
endif()

# The core's own module: its two archives, and nothing of X11 or the graphics.
run(${PKG_CONFIG} --cflags --libs rxgif-core)
string(STRIP "${output}" pc_flags)
if(pc_flags MATCHES "x11|X11|xext|Xext|graphics|platform_ui|drawing")
  message(FATAL_ERROR "rxgif-core asks for more than the core: ${pc_flags}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run(${CXX} -std=c++20 ${extra} ${SOURCE_DIR}/core_consumer.cpp -o ${WORK_DIR}/pc-core ${pc_flags})
run(${WORK_DIR}/pc-core)
if(NOT output STREQUAL "frames 2 255 0\n")
  message(FATAL_ERROR "pkg-config build of the core printed: ${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
