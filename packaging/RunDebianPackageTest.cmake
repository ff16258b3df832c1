# Makes the Debian packages of the build in BUILD_DIR with CPack, unpacks
# them into a scratch root (dpkg-deb -x, as dpkg -i would place them) and
# checks what a fresh machine would get: the file list, stripped binaries
# with their debug information in -dbgsym packages, relative RUNPATHs, a
# TARVEXWindow that starts, libraries that load, and consumers (CONSUMERS:
# <pkg-config module>:<source>) that build with the flags the unpacked
# pkg-config files give and run.

file(REMOVE_RECURSE ${WORK_DIR})
set(root ${WORK_DIR}/root)
set(debug_root ${WORK_DIR}/debug-root)
file(MAKE_DIRECTORY ${root} ${debug_root})

function(run_step)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "step failed (${result}): ${ARGV}\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

run_step(cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake
         -B ${WORK_DIR}/packages)

set(expected_packages
  libvesk1 libvesk-dev libactivitytrack1 libactivitytrack-dev
  tarvex-diaglog tarvex-window cefclient-messages-dev)
foreach(package IN LISTS expected_packages)
  file(GLOB deb ${WORK_DIR}/packages/${package}_${VERSION}*.deb)
  if(NOT deb)
    message(FATAL_ERROR "package ${package} was not made")
  endif()
  run_step(dpkg-deb -x ${deb} ${root})
endforeach()
# Debug information of everything that has code in it.
foreach(package libvesk1 libactivitytrack1 tarvex-diaglog tarvex-window)
  file(GLOB dbgsym ${WORK_DIR}/packages/${package}-dbgsym_${VERSION}*.ddeb
                   ${WORK_DIR}/packages/${package}_${VERSION}*-dbgsym.ddeb)
  if(NOT dbgsym)
    message(FATAL_ERROR "no debug information package for ${package}")
  endif()
  run_step(dpkg-deb -x ${dbgsym} ${debug_root})
endforeach()
file(GLOB_RECURSE debug_files ${debug_root}/usr/lib/debug/*.debug)
if(NOT debug_files)
  message(FATAL_ERROR "the -dbgsym packages hold no debug files")
endif()

set(lib usr/${LIBDIR})
set(expected_files
  usr/bin/TARVEXWindow
  usr/bin/tarvexctl
  usr/libexec/tarvex/tarvex-web-helper
  ${lib}/libvesk.so.${VERSION} ${lib}/libvesk.so
  ${lib}/libactivitytrack.so.${VERSION} ${lib}/libactivitytrack.so
  ${lib}/libcefclient_messages.a
  ${lib}/tarvex/libtarvex-standin-diaglog.so
  ${lib}/tarvex/libtarvex-standin-cef.so
  ${lib}/tarvex/libtarvex-standin-perfinstrument.so
  ${lib}/tarvex/libtarvex-standin-nativewindow.so
  ${lib}/cmake/vesk/vesk-config.cmake
  ${lib}/cmake/activitytrack/activitytrack-config.cmake
  ${lib}/cmake/cefclient_messages/cefclient_messages-config.cmake
  ${lib}/pkgconfig/vesk.pc ${lib}/pkgconfig/activitytrack.pc
  ${lib}/pkgconfig/cefclient_messages.pc
  usr/include/vesk/vesk.h usr/include/vesk/version.h
  usr/include/activitytracking/version.h
  usr/include/cefclient_messages/cefclient_messages.pb.h)
foreach(file IN LISTS expected_files)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "${file} is not in the packages")
  endif()
endforeach()
# Nothing but our own libraries in the library folder, nothing but our own
# header folders under include/.
file(GLOB top_libraries RELATIVE ${root}/${lib} ${root}/${lib}/lib*)
foreach(file IN LISTS top_libraries)
  if(NOT file MATCHES "^lib(vesk|activitytrack|cefclient_messages)\\.")
    message(FATAL_ERROR "${lib}/${file} is not ours to put there")
  endif()
endforeach()
file(GLOB found_cef ${root}/${lib}/libcef.so* ${root}/${lib}/tarvex/libcef.so*)
if(found_cef)
  message(FATAL_ERROR "a stand-in takes the browser framework's name")
endif()

# Stripped, and only relative RUNPATHs.
foreach(binary usr/bin/TARVEXWindow ${lib}/libvesk.so.${VERSION}
               ${lib}/libactivitytrack.so.${VERSION}
               ${lib}/tarvex/libtarvex-standin-nativewindow.so)
  run_step(readelf --section-headers --dynamic ${root}/${binary})
  if(step_output MATCHES "\\.debug_info")
    message(FATAL_ERROR "${binary} is not stripped")
  endif()
  string(REGEX MATCHALL "\\(RUNPATH\\)[^\n]*" runpaths "${step_output}")
  if(runpaths MATCHES "/work|/home|/tmp|build")
    message(FATAL_ERROR "${binary} has a RUNPATH into the build: ${runpaths}")
  endif()
endforeach()

# What a fresh machine runs: the host (every stand-in loaded through its
# RUNPATH) and each library.
run_step(${root}/usr/bin/TARVEXWindow --version)
if(NOT step_output STREQUAL "TARVEXWindow ${VERSION}\n")
  message(FATAL_ERROR "TARVEXWindow --version said: ${step_output}")
endif()
run_step(${LOAD_LIBRARIES} ${root}/${lib}/libvesk.so.1
         ${root}/${lib}/libactivitytrack.so.1)
message(STATUS "packages checked:\n${step_output}")

separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
set(ENV{PKG_CONFIG_PATH} ${root}/${lib}/pkgconfig)
foreach(consumer IN LISTS CONSUMERS)
  string(REPLACE ":" ";" parts "${consumer}")
  list(GET parts 0 module)
  list(GET parts 1 source)
  run_step(pkg-config --cflags --libs ${module})
  separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
  run_step(pkg-config --modversion ${module})
  string(STRIP "${step_output}" pc_version)
  run_step(${CXX_COMPILER} -std=c++20 ${cxx_flags}
    "-DEXPECTED_VERSION=\"${pc_version}\"" ${source}
    -o ${WORK_DIR}/${module}-consumer ${pc_flags} ${linker_flags})
  # What is checked here is the packaging; leaks are the unit tests' and
  # the installed-package tests' business.
  run_step(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/${lib}
    ASAN_OPTIONS=detect_leaks=0 ${WORK_DIR}/${module}-consumer)
  message(STATUS "${module} consumer: ${step_output}")
endforeach()
