# zel_argdump.exe, which writes its command line to a file, and signed copies of it: unsigned,
# signed by the accepted signer, by another company, with a nested signature and tampered
# with after signing; all next to the test exe.
set(zel_argdump_dir ${CMAKE_CURRENT_LIST_DIR}/fixtures)
add_executable(zel_argdump ${zel_argdump_dir}/ArgDump.cpp)
target_link_libraries(zel_argdump PRIVATE shell32)

set(zel_signed_copies)
find_program(ZEL_OPENSSL openssl)
find_program(ZEL_OSSLSIGNCODE osslsigncode)
if(ZEL_OPENSSL AND ZEL_OSSLSIGNCODE)
  set(zel_bin ${CMAKE_BINARY_DIR}/bin)
  set(zel_signed_copies
    ${zel_bin}/zel_sig_unsigned.exe ${zel_bin}/zel_sig_maker.exe ${zel_bin}/zel_sig_other.exe
    ${zel_bin}/zel_sig_nested.exe ${zel_bin}/zel_sig_tampered.exe)
  add_custom_command(OUTPUT ${zel_signed_copies}
    COMMAND ${CMAKE_COMMAND} -DOPENSSL=${ZEL_OPENSSL} -DOSSLSIGNCODE=${ZEL_OSSLSIGNCODE}
            -DINPUT=$<TARGET_FILE:zel_argdump> -DOUT_DIR=${zel_bin} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/sigwork
            -P ${zel_argdump_dir}/MakeSignedFixtures.cmake
    DEPENDS zel_argdump ${zel_argdump_dir}/MakeSignedFixtures.cmake
    COMMENT "Signing the signature fixtures")
endif()

add_custom_target(zel_argdump_fixtures ALL DEPENDS ${zel_signed_copies} zel_argdump)
# The test exe is defined after this file is read.
cmake_language(DEFER CALL add_dependencies platform_tests zel_argdump_fixtures)
