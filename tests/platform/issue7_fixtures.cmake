# Fixtures of the platform tests: a resource-only DLL, an argument-dumping exe, signed copies of
# that exe and a ZIP archive, all next to the test exe.
set(zel_platform_fixtures ${CMAKE_CURRENT_LIST_DIR}/fixtures)

zel_add_fixture_dll(zel_resource_fixture
  SOURCES ${zel_platform_fixtures}/ResourceFixture.cpp ${zel_platform_fixtures}/ResourceFixture.rc)
set_source_files_properties(${zel_platform_fixtures}/ResourceFixture.rc PROPERTIES
  OBJECT_DEPENDS ${zel_platform_fixtures}/copy-package.bin)
target_include_directories(zel_resource_fixture PRIVATE ${zel_platform_fixtures})

add_executable(zel_argdump ${zel_platform_fixtures}/ArgDump.cpp)
target_link_libraries(zel_argdump PRIVATE shell32)

set(zel_bin ${CMAKE_BINARY_DIR}/bin)
set(zel_issue7_outputs)

# Signed copies: a self-signed certificate of the accepted signer and one of another company.
find_program(ZEL_OPENSSL openssl)
find_program(ZEL_OSSLSIGNCODE osslsigncode)
if(ZEL_OPENSSL AND ZEL_OSSLSIGNCODE)
  set(zel_signed
    ${zel_bin}/zel_sig_unsigned.exe ${zel_bin}/zel_sig_maker.exe ${zel_bin}/zel_sig_other.exe
    ${zel_bin}/zel_sig_nested.exe ${zel_bin}/zel_sig_tampered.exe)
  add_custom_command(OUTPUT ${zel_signed}
    COMMAND ${CMAKE_COMMAND} -DOPENSSL=${ZEL_OPENSSL} -DOSSLSIGNCODE=${ZEL_OSSLSIGNCODE}
            -DINPUT=$<TARGET_FILE:zel_argdump> -DOUT_DIR=${zel_bin} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/sigwork
            -P ${zel_platform_fixtures}/MakeSignedFixtures.cmake
    DEPENDS zel_argdump ${zel_platform_fixtures}/MakeSignedFixtures.cmake
    COMMENT "Signing the signature fixtures")
  list(APPEND zel_issue7_outputs ${zel_signed})
endif()

find_program(ZEL_ZIP zip)
if(ZEL_ZIP)
  add_custom_command(OUTPUT ${zel_bin}/zel_fixture.zip
    COMMAND ${CMAKE_COMMAND} -DZIP=${ZEL_ZIP} -DOUT=${zel_bin}/zel_fixture.zip
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/zipwork -P ${zel_platform_fixtures}/MakeZipFixture.cmake
    DEPENDS ${zel_platform_fixtures}/MakeZipFixture.cmake
    COMMENT "Making the ZIP fixture")
  list(APPEND zel_issue7_outputs ${zel_bin}/zel_fixture.zip)
endif()

add_custom_target(zel_issue7_fixtures ALL DEPENDS ${zel_issue7_outputs} zel_resource_fixture zel_argdump)
# The test exe is defined after this file is read.
cmake_language(DEFER CALL add_dependencies platform_tests zel_issue7_fixtures)
