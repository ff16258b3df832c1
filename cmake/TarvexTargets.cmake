# Helpers shared by every component's CMakeLists.txt.

# Warnings every target of ours compiles with.
add_library(tarvex_warnings INTERFACE)
target_compile_options(tarvex_warnings INTERFACE -Wall -Wextra)
add_library(tarvex::warnings ALIAS tarvex_warnings)

# tarvex_add_test(<name> SOURCES <files...> LIBRARIES <targets...>
#                 [LABELS <labels...>])
# One GoogleTest executable, its cases registered with CTest one by one.
function(tarvex_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;LABELS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest
                                        GTest::gmock GTest::gtest_main
                                        tarvex::warnings)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS "${arg_LABELS}")
endfunction()

# tarvex_add_package_test(<name> <consumer-source-dir> [PKGCONFIG <module>]
#                         [ALTERNATE_OPTIONS <cmake options...>]
#                         [ALTERNATE_TARGETS <targets...>
#                          ALTERNATE_COMPONENTS <components...>])
# Installs the whole build into a fresh prefix and builds and runs the
# separate CMake project in <consumer-source-dir> against it, as a user of
# the installed packages would; then does the same with a fresh build of
# the project configured with ALTERNATE_OPTIONS and Debian's library folder
# (lib/x86_64-linux-gnu). With PKGCONFIG, also compiles its consumer.cpp
# with nothing but the flags `pkg-config <module>` gives. See
# cmake/RunPackageTest.cmake.
function(tarvex_add_package_test name consumer_dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "PKGCONFIG"
                        "ALTERNATE_OPTIONS;ALTERNATE_TARGETS;ALTERNATE_COMPONENTS")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DCONSUMER_DIR=${consumer_dir}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCXX_FLAGS=${CMAKE_CXX_FLAGS}
      -DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}
      -DPKGCONFIG_MODULE=${arg_PKGCONFIG}
      "-DALTERNATE_OPTIONS=${arg_ALTERNATE_OPTIONS}"
      "-DALTERNATE_TARGETS=${arg_ALTERNATE_TARGETS}"
      "-DALTERNATE_COMPONENTS=${arg_ALTERNATE_COMPONENTS}"
      -P ${PROJECT_SOURCE_DIR}/cmake/RunPackageTest.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800 LABELS package)
endfunction()

# tarvex_install_library(<target> EXPORT <set> COMPONENT <component>)
# Installs a library of ours into the export set <set>: a shared library's
# file into <component>, what only development needs (its link name, an
# archive) into <component>_dev. A shared library finds the stand-ins it
# loads through its RUNPATH.
function(tarvex_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT;COMPONENT" "")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES
      INSTALL_RPATH "${TARVEX_RUNPATH_FROM_LIBDIR}")
  endif()
  install(TARGETS ${target} EXPORT ${arg_EXPORT}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT ${arg_COMPONENT} NAMELINK_COMPONENT ${arg_COMPONENT}_dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT ${arg_COMPONENT}_dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()

# tarvex_install_package(<package> EXPORT <set> NAMESPACE <ns>
#                        COMPONENT <component>)
# Writes <package>-config.cmake (from cmake/<package>-config.cmake.in),
# its version file and the exported targets of <set>, into <component>.
function(tarvex_install_package package)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT;NAMESPACE;COMPONENT" "")
  set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  install(EXPORT ${arg_EXPORT} NAMESPACE ${arg_NAMESPACE}
    FILE ${package}-targets.cmake DESTINATION ${config_dir}
    COMPONENT ${arg_COMPONENT})
  configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/${package}-config.cmake.in
    ${PROJECT_BINARY_DIR}/packages/${package}-config.cmake
    INSTALL_DESTINATION ${config_dir})
  write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/packages/${package}-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES
    ${PROJECT_BINARY_DIR}/packages/${package}-config.cmake
    ${PROJECT_BINARY_DIR}/packages/${package}-config-version.cmake
    DESTINATION ${config_dir} COMPONENT ${arg_COMPONENT})
endfunction()

# tarvex_install_pkgconfig(<name> COMPONENT <component>)
# Installs <name>.pc made from cmake/<name>.pc.in. Its prefix is found
# from the file's own folder (@TARVEX_PC_PREFIX@), however deep the
# library folder is.
function(tarvex_install_pkgconfig name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH to_prefix ${CMAKE_INSTALL_PREFIX}/${pc_dir}
                               ${CMAKE_INSTALL_PREFIX})
  set(TARVEX_PC_PREFIX "\${pcfiledir}/${to_prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in
                 ${PROJECT_BINARY_DIR}/packages/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packages/${name}.pc
          DESTINATION ${pc_dir} COMPONENT ${arg_COMPONENT})
endfunction()

# Install folders of the stand-ins and the RUNPATHs that find them.
# The stand-ins are ours, not the outside libraries they stand for: they go
# into a private folder under the library folder, with file names of our
# own (libtarvex-standin-<name>.so), so that installed into /usr/local
# they can neither shadow nor be shadowed by a real library of that name.
# RUNPATHs are relative ($ORIGIN) and computed from the install folders, so
# they hold for any CMAKE_INSTALL_LIBDIR (lib, lib64, lib/x86_64-linux-gnu).
set(TARVEX_STANDIN_LIBDIR ${CMAKE_INSTALL_LIBDIR}/tarvex)
# tarvex_runpath_to(<var> <from-install-dir> <to-install-dir>)
# Sets <var> to "$ORIGIN" or "$ORIGIN/<relative path>" from one install
# folder to another.
function(tarvex_runpath_to var from to)
  file(RELATIVE_PATH relative ${CMAKE_INSTALL_PREFIX}/${from}
                              ${CMAKE_INSTALL_PREFIX}/${to})
  if(relative STREQUAL "")
    set(${var} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${var} "$ORIGIN/${relative}" PARENT_SCOPE)
  endif()
endfunction()
tarvex_runpath_to(TARVEX_RUNPATH_FROM_LIBDIR
                  ${CMAKE_INSTALL_LIBDIR} ${TARVEX_STANDIN_LIBDIR})
tarvex_runpath_to(TARVEX_RUNPATH_FROM_BINDIR
                  ${CMAKE_INSTALL_BINDIR} ${TARVEX_STANDIN_LIBDIR})
# Where the window host finds its web helper, relative to its own folder.
file(RELATIVE_PATH TARVEX_WEB_HELPER_FROM_BINDIR
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/tarvex)

# tarvex_add_standin(<name> SOURCES <files...> [COMPONENT <component>]
#                    [PUBLIC <deps...>] [PRIVATE <deps...>])
# One stand-in library of an outside library (under platform/<folder>/, or
# for the maker's window libraries under webwindows/<folder>/): shared, with its headers
# in <folder>/include (used in the build only: no public header of ours
# includes a stand-in's), aliased as tarvex_platform::<name> (without a
# "standin_" prefix, which only keeps the target's name apart from a
# system library's), installed into
# the private stand-in folder, where its neighbours find it through RUNPATH,
# as part of the install component of what needs it (by default the window
# host's).
function(tarvex_add_standin name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "SOURCES;PUBLIC;PRIVATE")
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT window_host)
  endif()
  add_library(${name} SHARED ${arg_SOURCES})
  string(REGEX REPLACE "^standin_" "" short_name ${name})
  add_library(tarvex_platform::${short_name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
  target_link_libraries(${name} PUBLIC ${arg_PUBLIC}
                                PRIVATE ${arg_PRIVATE} tarvex::warnings)
  tarvex_install_standin(${name} COMPONENT ${arg_COMPONENT})
endfunction()

# tarvex_install_standin(<target> COMPONENT <component>)
# Names a stand-in library of ours and installs it into the private folder.
function(tarvex_install_standin target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
  string(REGEX REPLACE "^standin_" "" short_name ${target})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME tarvex-standin-${short_name}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target}
    LIBRARY DESTINATION ${TARVEX_STANDIN_LIBDIR}
    COMPONENT ${arg_COMPONENT} NAMELINK_SKIP)
endfunction()

# tarvex_find_fuzzer()
# Sets TARVEX_FUZZ_CXX (clang++) and TARVEX_FUZZER_FOUND, true when that
# compiler has its libFuzzer runtime (Debian's clang and
# libclang-rt-14-dev). The libFuzzer targets are projects of their own,
# built by clang while the main build uses g++; where no fuzzer is found
# they are left out.
macro(tarvex_find_fuzzer)
  find_program(TARVEX_FUZZ_CXX NAMES clang++ clang++-14)
  set(TARVEX_FUZZER_FOUND FALSE)
  if(TARVEX_FUZZ_CXX)
    execute_process(COMMAND ${TARVEX_FUZZ_CXX} --print-runtime-dir
      OUTPUT_VARIABLE tarvex_fuzz_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE tarvex_fuzz_result ERROR_QUIET)
    if(tarvex_fuzz_result EQUAL 0 AND
       EXISTS "${tarvex_fuzz_runtime_dir}/libclang_rt.fuzzer-x86_64.a")
      set(TARVEX_FUZZER_FOUND TRUE)
    endif()
  endif()
endmacro()

# tarvex_carry_window_messages(<executable>)
# Links the window-message schema whole into <executable> and exports its
# classes, for executables that load the native window stand-in: that
# library takes the classes from the executable rather than carrying a
# second copy of the schema.
function(tarvex_carry_window_messages target)
  target_link_libraries(${target} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,cefclient_messages>")
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# tarvex_add_version_header(<target> <header> PREFIX <macro prefix>
#                           COMPONENT <component>)
# Generates <header> (say vesk/version.h) with <PREFIX>_VERSION_MAJOR,
# _MINOR, _PATCH and _VERSION from the project's version, adds it to
# <target>'s public include folders and installs it beside the other
# headers into <component>.
function(tarvex_add_version_header target header)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "PREFIX;COMPONENT" "")
  set(TARVEX_VERSION_LIBRARY ${target})
  set(TARVEX_VERSION_PREFIX ${arg_PREFIX})
  set(generated_dir ${CMAKE_CURRENT_BINARY_DIR}/generated_include)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in
                 ${generated_dir}/${header} @ONLY)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${generated_dir}>)
  get_filename_component(header_dir ${header} DIRECTORY)
  install(FILES ${generated_dir}/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${header_dir}
          COMPONENT ${arg_COMPONENT})
endfunction()

# tarvex_link_standins(<target> <stand-ins...>)
# Links an installed library of ours privately against stand-ins, named as
# everywhere else (tarvex_platform::<name>): by their files, with their
# headers and definitions, so that the stand-ins stay out of the library's
# exported package. The installed library finds them through its RUNPATH,
# and a consumer's linker through the same RUNPATH.
function(tarvex_link_standins target)
  foreach(standin IN LISTS ARGN)
    if(NOT standin MATCHES "^tarvex_platform::")
      message(FATAL_ERROR "tarvex_link_standins: name stand-ins as "
                          "tarvex_platform::<name>, not ${standin}")
    endif()
    add_dependencies(${target} ${standin})
    target_link_libraries(${target} PRIVATE $<TARGET_FILE:${standin}>)
    target_include_directories(${target} PRIVATE
      $<TARGET_PROPERTY:${standin},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
      $<TARGET_PROPERTY:${standin},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()

# tarvex_add_library(<name> SOURCES <files...> HEADERS <include dirs...>
#                    VERSION_HEADER <header> VERSION_PREFIX <macro prefix>
#                    [PUBLIC <deps...>] [PRIVATE <deps...>]
#                    [STANDINS <tarvex_platform::stand-ins...>])
# One shipped library of ours: shared, versioned, aliased and exported as
# <name>::<name>, with its headers in include/<HEADERS...>, a generated
# version header, a CMake package and a pkg-config module (from
# cmake/<name>-config.cmake.in and cmake/<name>.pc.in). The library goes to
# install component <name>, what development needs to <name>_dev.
function(tarvex_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION_HEADER;VERSION_PREFIX"
                        "SOURCES;HEADERS;PUBLIC;PRIVATE;STANDINS")
  add_library(${name} SHARED ${arg_SOURCES})
  add_library(${name}::${name} ALIAS ${name})
  target_include_directories(${name}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE src)
  target_link_libraries(${name} PUBLIC ${arg_PUBLIC}
                                PRIVATE ${arg_PRIVATE} tarvex::warnings)
  tarvex_link_standins(${name} ${arg_STANDINS})
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  tarvex_add_version_header(${name} ${arg_VERSION_HEADER}
                            PREFIX ${arg_VERSION_PREFIX}
                            COMPONENT ${name}_dev)
  tarvex_install_library(${name} EXPORT ${name} COMPONENT ${name})
  foreach(header_dir IN LISTS arg_HEADERS)
    install(DIRECTORY include/${header_dir}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${name}_dev)
  endforeach()
  tarvex_install_package(${name} EXPORT ${name} NAMESPACE ${name}::
                         COMPONENT ${name}_dev)
  tarvex_install_pkgconfig(${name} COMPONENT ${name}_dev)
endfunction()
