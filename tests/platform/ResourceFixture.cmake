# zel_resource_fixture.dll: a resource-only DLL holding a copy package, read by the resource
# tests.
zel_add_fixture_dll(zel_resource_fixture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures/ResourceFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fixtures/ResourceFixture.rc)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fixtures/ResourceFixture.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/copy-package.bin)
target_include_directories(zel_resource_fixture PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fixtures)
