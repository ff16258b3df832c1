# Installs a build and builds and runs a consumer project against it, in two
# library-folder layouts:
#   1. the build in BUILD_DIR, installed as configured (lib/);
#   2. the project in SOURCE_DIR configured afresh with
#      CMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu (Debian's layout) and
#      ALTERNATE_OPTIONS (say, only one deliverable and every unneeded outside
#      package made unfindable), built (only ALTERNATE_TARGETS when given)
#      and installed (only ALTERNATE_COMPONENTS when given).
# In each, the consumer project in CONSUMER_DIR (its executable named
# "consumer") is configured with the installed CMake package, built and
# run; with PKGCONFIG_MODULE, CONSUMER_DIR/consumer.cpp is also compiled with
# only the flags `pkg-config <module>` gives, and run with nothing but the
# library folder on LD_LIBRARY_PATH (the libraries find what they load
# themselves through their RUNPATH). Both consumers get the package's
# version as EXPECTED_VERSION to check the version macros against.
# The library folder must hold nothing but our own libraries (the
# stand-ins live in its private tarvex/ folder), and include/ nothing but
# our own header folders.

file(REMOVE_RECURSE ${WORK_DIR})

function(run_step)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "step failed (${result}): ${ARGV}")
  endif()
endfunction()

separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
set(compiler_options
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
set(project_compiler_options ${compiler_options}
  -DCMAKE_C_COMPILER=${C_COMPILER}
  "-DCMAKE_C_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}")

# Only our own files at the top of the library and include folders.
function(check_installed_layout prefix libdir)
  file(GLOB libdir_files RELATIVE ${prefix}/${libdir}
       ${prefix}/${libdir}/*.so* ${prefix}/${libdir}/*.a)
  foreach(file IN LISTS libdir_files)
    if(NOT file MATCHES "^lib(vesk|activitytrack|cefclient_messages)\\.")
      message(FATAL_ERROR "${libdir}/${file}: not ours to put there "
                          "(stand-ins belong in ${libdir}/tarvex/)")
    endif()
  endforeach()
  file(GLOB include_entries RELATIVE ${prefix}/include ${prefix}/include/*)
  foreach(entry IN LISTS include_entries)
    if(NOT entry MATCHES "^(vesk|tolb|activitytracking|cefclient_messages)$")
      message(FATAL_ERROR "include/${entry}: not a header folder of ours")
    endif()
  endforeach()
endfunction()

function(check_consumers prefix libdir work)
  check_installed_layout(${prefix} ${libdir})
  set(consumer_build ${work}/build)
  run_step(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer_build}
    -DCMAKE_PREFIX_PATH=${prefix} ${compiler_options}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  run_step(${CMAKE_COMMAND} --build ${consumer_build})
  run_step(${consumer_build}/consumer)
  if(NOT PKGCONFIG_MODULE)
    return()
  endif()
  set(pc_dir ${prefix}/${libdir}/pkgconfig)
  if(NOT EXISTS ${pc_dir}/${PKGCONFIG_MODULE}.pc)
    message(FATAL_ERROR "${libdir}/pkgconfig/${PKGCONFIG_MODULE}.pc "
                        "is not installed")
  endif()
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  execute_process(COMMAND pkg-config --cflags --libs ${PKGCONFIG_MODULE}
    OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE pc_result)
  execute_process(COMMAND pkg-config --modversion ${PKGCONFIG_MODULE}
    OUTPUT_VARIABLE pc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT pc_result EQUAL 0)
    message(FATAL_ERROR "pkg-config ${PKGCONFIG_MODULE} failed")
  endif()
  message(STATUS "pkg-config ${PKGCONFIG_MODULE}: ${pc_flags}")
  separate_arguments(pc_flags_list UNIX_COMMAND "${pc_flags}")
  foreach(flag IN LISTS pc_flags_list)
    if(flag MATCHES "^-[IL](.*)$")
      if(NOT IS_DIRECTORY "${CMAKE_MATCH_1}")
        message(FATAL_ERROR "pkg-config names a missing folder: ${flag}")
      endif()
    endif()
  endforeach()
  set(pc_consumer ${work}/pkgconfig-consumer)
  run_step(${CXX_COMPILER} -std=c++20 ${cxx_flags}
    "-DEXPECTED_VERSION=\"${pc_version}\""
    ${CONSUMER_DIR}/consumer.cpp -o ${pc_consumer} ${pc_flags_list}
    ${linker_flags})
  run_step(${CMAKE_COMMAND} -E env
    LD_LIBRARY_PATH=${prefix}/${libdir} ${pc_consumer})
endfunction()

# 1. The build as configured.
set(prefix ${WORK_DIR}/lib-prefix)
run_step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
check_consumers(${prefix} lib ${WORK_DIR}/lib-consumer)

# 2. Debian's library folder, from a fresh build.
set(multiarch_libdir lib/x86_64-linux-gnu)
set(alternate_build ${WORK_DIR}/multiarch-build)
set(prefix ${WORK_DIR}/multiarch-prefix)
run_step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${alternate_build}
  -DCMAKE_BUILD_TYPE=RelWithDebInfo ${project_compiler_options}
  -DCMAKE_INSTALL_LIBDIR=${multiarch_libdir}
  -DTARVEX_BUILD_TESTS=OFF -DTARVEX_BUILD_EXAMPLES=OFF
  ${ALTERNATE_OPTIONS})
set(target_options)
if(ALTERNATE_TARGETS)
  set(target_options --target ${ALTERNATE_TARGETS})
endif()
run_step(${CMAKE_COMMAND} --build ${alternate_build} --parallel 2
  ${target_options})
if(ALTERNATE_COMPONENTS)
  foreach(component IN LISTS ALTERNATE_COMPONENTS)
    run_step(${CMAKE_COMMAND} --install ${alternate_build} --prefix ${prefix}
      --component ${component})
  endforeach()
else()
  run_step(${CMAKE_COMMAND} --install ${alternate_build} --prefix ${prefix})
endif()
check_consumers(${prefix} ${multiarch_libdir} ${WORK_DIR}/multiarch-consumer)
