# zel_timer_unload_fixture.dll: the libraries in a DLL with a live timer thread, unloaded by the
# thread tests without finalization.
zel_add_fixture_dll(zel_timer_unload_fixture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/TimerUnloadFixture.cpp
  LIBS zel_libs)
# The test exe is defined after this file is read.
cmake_language(DEFER CALL add_dependencies foundation_tests zel_timer_unload_fixture)
