# Test helpers shared by every test folder.

# zel_add_test_exe(name SOURCES ...): a GoogleTest exe over the subsystem libraries,
# discovered right before the run (under Wine through the emulator script).
function(zel_add_test_exe name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zel_test_support zel_libs ${ARG_LIBS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    PROPERTIES TIMEOUT 180)
endfunction()

# zel_add_fixture_dll(name SOURCES ...): a small helper DLL that tests load; statically linked
# like everything else.
function(zel_add_fixture_dll name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
