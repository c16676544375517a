# CMake generated Testfile for 
# Source directory: /work/main/tests
# Build directory: /work/main/build-fuzz-coverage/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build-fuzz-coverage/tests/texture_file_test[1]_include.cmake")
include("/work/main/build-fuzz-coverage/tests/picking_test[1]_include.cmake")
include("/work/main/build-fuzz-coverage/tests/rendering_test[1]_include.cmake")
include("/work/main/build-fuzz-coverage/tests/window_test[1]_include.cmake")
include("/work/main/build-fuzz-coverage/tests/drag_test[1]_include.cmake")
include("/work/main/build-fuzz-coverage/tests/texture_tool_test[1]_include.cmake")
include("/work/main/build-fuzz-coverage/tests/soak_test[1]_include.cmake")
add_test(package "/work/main/tests/package_test.sh" "/work/main/build-fuzz-coverage")
set_tests_properties(package PROPERTIES  _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;74;add_test;/work/main/tests/CMakeLists.txt;0;")
add_test(test_run_output "/work/main/tests/stages_test.sh")
set_tests_properties(test_run_output PROPERTIES  _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;75;add_test;/work/main/tests/CMakeLists.txt;0;")
