# Adds every folder below DIR that holds a CMakeLists.txt (the nearest one on
# each branch; deeper folders are that file's business), so each subsystem
# folder owns its own build rules and intermediate folders need none.
function(varnel_add_subdirectories dir)
  get_filename_component(base "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB children LIST_DIRECTORIES true "${base}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}")
      if(EXISTS "${child}/CMakeLists.txt")
        add_subdirectory("${child}")
      else()
        varnel_add_subdirectories("${child}")
      endif()
    endif()
  endforeach()
endfunction()

# The headers that nearly every file of the App library includes.
set(VARNEL_PCH_HEADERS
  <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <string> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QFuture> <QFutureWatcher>
  <QHash> <QList> <QObject> <QPointer> <QPromise> <QRegularExpression> <QString> <QStringList>
  <QTimer> <QVariantMap> <QWidget> <QtConcurrent/QtConcurrentRun>
  <nlohmann/json.hpp>)

# With VARNEL_PCH, precompiles the headers that nearly every file of the App
# library includes (test targets share their own: varnel_precompile_test_headers).
function(varnel_precompile_headers target)
  if(NOT VARNEL_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${VARNEL_PCH_HEADERS})
endfunction()

# With VARNEL_UNITY, compiles the target's sources in unity batches. A file
# that cannot share a batch (X11 headers whose macros would leak into the
# files after it) says so with SKIP_UNITY_BUILD_INCLUSION next to its target.
# GCC takes the batched sources for headers and warns about every class whose
# base or field lives in an anonymous namespace (a test fixture's TEST_F
# classes, a coroutine's frame): -Wsubobject-linkage is off there.
function(varnel_unity_build target)
  if(VARNEL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VARNEL_UNITY_BATCH})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# Test code is compiled without optimisation: it runs the App library and the
# native libraries (optimised as usual) and spends little time in its own
# code, while optimising it would cost a third of its build time.
set(VARNEL_TEST_COMPILE_OPTIONS -O0)

# With VARNEL_PCH, the test support library precompiles the third-party
# headers every test includes, and every test target reuses that header.
# QtTest's own headers stay out of it: Qt defines QT_TESTCASE_BUILDDIR and
# QT_TESTCASE_SOURCEDIR differently for every test folder, and a precompiled
# header that reads them would be refused in all folders but one.
function(varnel_precompile_test_headers target)
  if(NOT VARNEL_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${VARNEL_PCH_HEADERS} <QTemporaryDir> <QThread> <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# Test code is compiled once. The normal tree records the objects of every
# varnel_add_test program and of the test support library
# (test-objects/<target>.objects); a tree configured with
# VARNEL_TEST_OBJECTS_FROM=<that folder> (the sanitizer tree) compiles none of
# them and links the same objects against its own App and native libraries,
# which carry the instrumentation. Everything else of the tests (the programs
# they start, the fixtures, the native libraries' own tests) is compiled in
# each tree. The test objects therefore name the files of the build tree they
# use by paths relative to its root (varnel_test_build_paths).
set(VARNEL_TEST_OBJECTS_FROM "" CACHE PATH "Normal build folder whose test objects this tree links instead of compiling its own")

# (A precompiled header counts among a target's objects; only the .o files
# are listed.)
function(varnel_record_test_objects target)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/test-objects/${target}.objects"
    CONTENT "$<JOIN:$<FILTER:$<TARGET_OBJECTS:${target}>,INCLUDE,\\.o$>,\n>\n")
endfunction()

function(varnel_reused_test_objects target out)
  set(list "${VARNEL_TEST_OBJECTS_FROM}/test-objects/${target}.objects")
  if(NOT EXISTS "${list}")
    message(FATAL_ERROR "${list} is missing: configure ${VARNEL_TEST_OBJECTS_FROM} (the normal tree, same options) first")
  endif()
  # A changed list (a file added to a test) configures this tree again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
  file(STRINGS "${list}" objects)
  set_source_files_properties(${objects} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

function(varnel_linked_from_objects target)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()

# varnel_test_build_paths(<target> <NAME>=<path> ...): compile definitions for
# files of the build tree, each as its path relative to the tree's root; the
# test reads it with test::buildPath(NAME), in the tree it runs from.
function(varnel_test_build_paths target)
  foreach(def IN LISTS ARGN)
    if(NOT def MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$")
      message(FATAL_ERROR "varnel_test_build_paths: ${def} is not NAME=path")
    endif()
    target_compile_definitions(${target} PRIVATE
      "${CMAKE_MATCH_1}=\"$<PATH:RELATIVE_PATH,${CMAKE_MATCH_2},${CMAKE_BINARY_DIR}>\"")
  endforeach()
endfunction()

# Test properties for tests that capture through ALSA. ALSA unloads its
# plugins again, so in the sanitizer build a leak report from inside one has
# no frames past the plugin unless every allocation is unwound the slow way
# (and only with those frames does its suppression match).
set(VARNEL_ALSA_TEST_PROPERTIES "")
if(VARNEL_SANITIZE)
  set(VARNEL_ALSA_TEST_PROPERTIES ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
endif()

# The labels of the tests the sanitizer stage leaves to the normal one
# (scripts/sanitizer-stage reads this list from the cache). In the sanitizer
# tree their programs are left out of "all": the target
# varnel_sanitizer_skipped builds them, for a run that asks for them by name
# or label. Until then each is registered as ctest's <program>_NOT_BUILT
# placeholder, which carries the same labels, so leaving the labels out
# leaves it out too.
set(VARNEL_SANITIZER_SKIPPED_LABELS "e2e;llm-answers;package" CACHE STRING
  "Labels of the tests the sanitizer stage does not run unless asked for")
if(VARNEL_SANITIZE AND NOT TARGET varnel_sanitizer_skipped)
  add_custom_target(varnel_sanitizer_skipped)
endif()

# In the sanitizer tree, true when the labels hold a skipped one.
function(varnel_sanitizer_skips out)
  set(skip FALSE)
  if(VARNEL_SANITIZE)
    foreach(label IN LISTS ARGN)
      if(label IN_LIST VARNEL_SANITIZER_SKIPPED_LABELS)
        set(skip TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${skip} PARENT_SCOPE)
endfunction()

# In the sanitizer tree, leaves the targets out of "all" and puts them under
# varnel_sanitizer_skipped: the programs and libraries that only tests with a
# skipped label use.
function(varnel_sanitizer_skipped_targets)
  if(VARNEL_SANITIZE)
    set_target_properties(${ARGN} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    add_dependencies(varnel_sanitizer_skipped ${ARGN})
  endif()
endfunction()

# Sets a list-valued property on every test gtest_discover_tests found in
# the program `target`.
function(varnel_discovered_tests_property target property values)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_${property}.cmake")
  file(WRITE "${script}"
    "foreach(t IN LISTS ${target}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES ${property} \"${values}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# varnel_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>]
#                 [ENVIRONMENT <VAR=VALUE...>] [TIMEOUT <s>] [RESOURCE_LOCK <names...>] [RUN_SERIAL] [ALSA]
#                 [SLOW_UNWIND] [OWN_OBJECTS] [OWN_NETWORK] [OWN_PULSE] [WHOLE_PROGRAM]
#                 [FIXTURES_REQUIRED <fixtures...>] [COST <s>])
# OWN_NETWORK: the binary runs in a network namespace of its own, with only
# its loopback interface (as root; the test fails when that cannot be made),
# so the real program it starts meets no other program's instance port, and
# no other run's.
# OWN_PULSE: each case gets a PulseAudio server of its own
# (tests/fixtures/pulse/with-pulse.sh), so it needs no lock on the run's.
# WHOLE_PROGRAM: the cases run the real program on a desktop of their own
# (OWN_NETWORK and OWN_PULSE); ctest runs at most "program_slots" of them at
# once (the resource file of scripts/sanitizer-stage), so a small machine is
# not swamped by whole programs.
# OWN_OBJECTS: compiled in every tree, the sanitizer tree too, instead of
# linking the normal tree's objects (see VARNEL_TEST_OBJECTS_FROM below).
# Tests that bind the single-instance port on the run's network use
# RESOURCE_LOCK instance_port; tests that capture through ALSA say ALSA; SLOW_UNWIND gives the same slow
# unwinding to tests whose leak suppressions name a library that only shows
# in slowly unwound frames (Qt's ffmpeg media plugin). FIXTURES_REQUIRED
# names the CTest fixtures every case needs. COST: the seconds a case of it
# is expected to take, for the cases the measured costs do not name.
# A GoogleTest executable linked to the App library and gtest_main; its tests
# are registered one by one with CTest.
function(varnel_add_test)
  cmake_parse_arguments(T "RUN_SERIAL;ALSA;SLOW_UNWIND;OWN_OBJECTS;OWN_NETWORK;OWN_PULSE;WHOLE_PROGRAM" "NAME;TIMEOUT;COST"
    "SOURCES;LIBS;LABELS;ENVIRONMENT;RESOURCE_LOCK;FIXTURES_REQUIRED" ${ARGN})
  if(VARNEL_TEST_OBJECTS_FROM AND NOT T_OWN_OBJECTS)
    varnel_reused_test_objects(${T_NAME} objects)
    add_executable(${T_NAME} ${objects})
    varnel_linked_from_objects(${T_NAME})
  else()
    add_executable(${T_NAME} ${T_SOURCES})
    target_compile_options(${T_NAME} PRIVATE ${VARNEL_TEST_COMPILE_OPTIONS})
    varnel_unity_build(${T_NAME})
    if(NOT VARNEL_TEST_OBJECTS_FROM)
      if(VARNEL_PCH)
        target_precompile_headers(${T_NAME} REUSE_FROM varnel_testsupport)
      endif()
      varnel_record_test_objects(${T_NAME})
    endif()
  endif()
  target_link_libraries(${T_NAME} PRIVATE varnel_testsupport ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen" "VARNEL_BUILD_DIR=${CMAKE_BINARY_DIR}" "VARNEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${T_ENVIRONMENT})
  # The environment is given through env(1) as the launcher of the test
  # binary: gtest_discover_tests' generated script flattens list-valued
  # properties, so an ENVIRONMENT property would keep only its first entry.
  # Each run of the binary goes on under the test launcher
  # (tools/test-launcher), the reaper of what it starts, so what it leaves
  # (a session bus it autolaunched) ends with it; OWN_NETWORK gives it a
  # network namespace of its own (loopback only).
  set(launcher "${CMAKE_BINARY_DIR}/tools/test-launcher/varnel-test-launcher")
  add_dependencies(${T_NAME} varnel_test_launcher)
  if(T_WHOLE_PROGRAM)
    set(T_OWN_NETWORK TRUE)
    set(T_OWN_PULSE TRUE)
  endif()
  if(T_OWN_NETWORK)
    list(APPEND launcher --own-network)
  endif()
  set(pulse "")
  if(T_OWN_PULSE)
    set(pulse /bin/bash "${CMAKE_SOURCE_DIR}/tests/fixtures/pulse/with-pulse.sh")
  endif()
  set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR ${launcher} /usr/bin/env ${env} ${pulse})
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_WHOLE_PROGRAM)
    list(APPEND props RESOURCE_GROUPS "program_slots:1")
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  list(LENGTH T_RESOURCE_LOCK lock_count)
  if(lock_count EQUAL 1)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  # The cost ctest starts a case by when the measured costs
  # (tests/ctest-costs.txt) cannot name it: a case whose name holds a blank
  # (a parameter's comment). As there, a case that takes turns on a lock
  # comes ahead of the rest; COST adds its expected seconds. ctest reads the
  # measured cost only of a case without a COST property, so the others get
  # none.
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  set(shared ${lock_count})
  if(T_WHOLE_PROGRAM)
    math(EXPR shared "${shared} + 1")
  endif()
  math(EXPR cost "100000 * ${shared} + ${T_COST}")
  list(LENGTH T_FIXTURES_REQUIRED fixture_count)
  if(fixture_count EQUAL 1)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES_REQUIRED}")
  endif()
  if(T_ALSA OR T_SLOW_UNWIND)
    list(APPEND props ${VARNEL_ALSA_TEST_PROPERTIES})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
  varnel_sanitizer_skips(skipped ${T_LABELS})
  if(skipped)
    varnel_sanitizer_skipped_targets(${T_NAME})
    set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_not_built.cmake")
    file(WRITE "${label_script}"
      "if(NOT DEFINED ${T_NAME}_TESTS)\n  set_tests_properties(${T_NAME}_NOT_BUILT PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
  endif()
  # The discovery script flattens list-valued properties, so several locks
  # or fixtures are set on the discovered tests (its list ${T_NAME}_TESTS) by
  # a script that ctest includes after the discovery's.
  if(fixture_count GREATER 1)
    varnel_discovered_tests_property(${T_NAME} FIXTURES_REQUIRED "${T_FIXTURES_REQUIRED}")
  endif()
  if(lock_count GREATER 1)
    varnel_discovered_tests_property(${T_NAME} RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  # The cost (see above) goes only to the cases the measured costs cannot
  # name, after the discovery's script has listed them.
  if(cost GREATER 0)
    set(cost_script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_cost.cmake")
    file(WRITE "${cost_script}"
      "foreach(t IN LISTS ${T_NAME}_TESTS)\n  if(t MATCHES \" \")\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES COST ${cost})\n  endif()\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${cost_script}")
  endif()
endfunction()

# Puts a native shared library into its family folder of the staged assets.
function(varnel_native_library target family)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${VARNEL_ASSETS_DIR}/${family}"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
endfunction()
