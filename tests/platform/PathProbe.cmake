# zel_path_probe.dll: loaded by the path tests to check module look-ups keep reference counts.
zel_add_fixture_dll(zel_path_probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/PathProbe.cpp)
