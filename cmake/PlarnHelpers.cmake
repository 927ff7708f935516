# plarn_library(name SOURCES a.cpp ... DEPS lib ...)
# A static library of one folder. Header-only folders pass no SOURCES.
function(plarn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    find_package(Threads REQUIRED)
    target_link_libraries(${name} PUBLIC Threads::Threads)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
  endif()
endfunction()

# plarn_test(name SOURCES ... DEPS ... [LABELS l ...] [ALLOC_COUNTING])
# One GoogleTest binary; its cases are registered with ctest one by one.
# ALLOC_COUNTING links the global operator new replacement that counts allocations.
# LABELS "concurrency" marks tests that the ThreadSanitizer pass runs.
function(plarn_test name)
  if(NOT PARVOLENT_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "ALLOC_COUNTING" "" "SOURCES;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  if(ARG_ALLOC_COUNTING)
    target_link_libraries(${name} PRIVATE plarn_alloc_counter)
  endif()
  # One label only: gtest_discover_tests splits a list into separate property arguments.
  set(labels unit)
  if(ARG_LABELS)
    list(GET ARG_LABELS 0 labels)
  endif()
  set(lock_property)
  if(ARG_RESOURCE_LOCK)
    set(lock_property RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${labels}" TIMEOUT 600 ${lock_property})
endfunction()

# plarn_bench(name SOURCES ... DEPS ...)
function(plarn_bench name)
  if(NOT PARVOLENT_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# plarn_folder(target [EXCLUDE file.cpp ...] DEPS lib ...)
# The library of the current folder: every *.cpp beside this CMakeLists.txt except
# EXCLUDE. Every tests/*_test.cpp becomes its own test binary <target>_<file>,
# linked with the library. Name conventions pick extra test support:
#   tests/*_rt_test.cpp  counts allocations (links the operator new replacement)
#   tests/*_mt_test.cpp  is a concurrency test (also runs under ThreadSanitizer)
#   a test file that mentions jackd runs no JACK test beside another such file's,
#   and is labelled "jack" (scripts/test gives those up to three tries)
#   tests/*_x11_test.cpp  needs an X display (label "x11", unless it is a JACK test);
#   every test file that opens windows on that display takes the lock "x11_display"
# tests/*.hpp and tests/support/*.cpp (built once, as <target>_test_support) are shared
# by the folder's tests.
function(plarn_folder name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  plarn_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  plarn_folder_tests(${name} DEPS ${name} ${ARG_TEST_DEPS})
endfunction()

# plarn_folder_tests(prefix DEPS ...): the tests/ convention above, on its own.
function(plarn_folder_tests prefix)
  if(NOT PARVOLENT_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  # The support code is built once for the folder, not once per test binary.
  set(support_lib)
  if(support)
    set(support_lib ${prefix}_test_support)
    add_library(${support_lib} STATIC ${support})
    target_link_libraries(${support_lib} PUBLIC ${ARG_DEPS} GTest::gtest)
  endif()
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    set(extra)
    if(stem MATCHES "_rt_test$")
      list(APPEND extra ALLOC_COUNTING)
    endif()
    set(labels)
    if(stem MATCHES "_mt_test$")
      set(labels concurrency)
    endif()
    # Tests that run their own JACK servers take turns: servers started side by side
    # under load refuse clients or come up without their ports.
    file(STRINGS ${test} uses_jack REGEX "jackd" LIMIT_COUNT 1)
    if(uses_jack)
      list(APPEND extra RESOURCE_LOCK jack_server)
      if(NOT labels)
        set(labels jack)
      endif()
    endif()
    # Window tests need the Xvfb that scripts/test starts, and they take turns on it:
    # the pointer and keyboard belong to the whole server, and a window one test opens
    # can cover another's and take its pointer events. (JACK tests run in a pass of
    # their own, so their server lock keeps them apart from these too.)
    if(stem MATCHES "_x11_test$" AND NOT labels)
      set(labels x11)
    endif()
    file(STRINGS ${test} uses_display REGEX "PLARN_REQUIRE_X11_DISPLAY" LIMIT_COUNT 1)
    if((stem MATCHES "_x11_test$" OR uses_display) AND NOT uses_jack)
      list(APPEND extra RESOURCE_LOCK x11_display)
    endif()
    plarn_test(${prefix}_${stem} SOURCES ${test} DEPS ${ARG_DEPS} ${support_lib} LABELS ${labels} ${extra})
  endforeach()
endfunction()
