# zel_notification_peer.exe: a process with a notification window of its own, for the tests of
# notifications between processes.
add_executable(zel_notification_peer ${CMAKE_CURRENT_LIST_DIR}/fixtures/NotificationPeer.cpp)
target_link_libraries(zel_notification_peer PRIVATE zel_libs)
# The test exe is defined after this file is read.
cmake_language(DEFER CALL add_dependencies core_tests zel_notification_peer)
