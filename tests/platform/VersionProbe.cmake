# zel_version_probe.dll: a DLL with a version resource (7.1.4.2), read back by the file tests.
zel_add_fixture_dll(zel_version_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/VersionProbe.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fixtures/VersionProbe.rc)
