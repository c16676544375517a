# CMake generated Testfile for 
# Source directory: /work/main/fuzz
# Build directory: /work/main/build-fuzz-coverage/fuzz
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test(texture_file_fuzzer "/work/main/fuzz/run-fuzzer" "/work/main/build-fuzz-coverage/fuzz/texture_file_fuzzer" "/work/main/build-fuzz-coverage/fuzz/corpus-texture_file_fuzzer" "/work/main/fuzz/seeds/texture_file_fuzzer" "make-seed-corpus" "-max_total_time=60")
set_tests_properties(texture_file_fuzzer PROPERTIES  _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;37;add_test;/work/main/fuzz/CMakeLists.txt;42;add_fuzzer;/work/main/fuzz/CMakeLists.txt;0;")
add_test(picture_fuzzer_png "/work/main/fuzz/run-fuzzer" "/work/main/build-fuzz-coverage/fuzz/picture_fuzzer_png" "/work/main/build-fuzz-coverage/fuzz/corpus-picture_fuzzer_png" "/work/main/fuzz/seeds/picture_fuzzer_png" "make-picture-corpus png" "-max_total_time=30")
set_tests_properties(picture_fuzzer_png PROPERTIES  _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;37;add_test;/work/main/fuzz/CMakeLists.txt;45;add_fuzzer;/work/main/fuzz/CMakeLists.txt;0;")
add_test(picture_fuzzer_jpeg "/work/main/fuzz/run-fuzzer" "/work/main/build-fuzz-coverage/fuzz/picture_fuzzer_jpeg" "/work/main/build-fuzz-coverage/fuzz/corpus-picture_fuzzer_jpeg" "/work/main/fuzz/seeds/picture_fuzzer_jpeg" "make-picture-corpus jpeg" "-max_total_time=30")
set_tests_properties(picture_fuzzer_jpeg PROPERTIES  _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;37;add_test;/work/main/fuzz/CMakeLists.txt;45;add_fuzzer;/work/main/fuzz/CMakeLists.txt;0;")
add_test(picture_fuzzer_gif "/work/main/fuzz/run-fuzzer" "/work/main/build-fuzz-coverage/fuzz/picture_fuzzer_gif" "/work/main/build-fuzz-coverage/fuzz/corpus-picture_fuzzer_gif" "/work/main/fuzz/seeds/picture_fuzzer_gif" "make-picture-corpus gif" "-max_total_time=30")
set_tests_properties(picture_fuzzer_gif PROPERTIES  _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;37;add_test;/work/main/fuzz/CMakeLists.txt;45;add_fuzzer;/work/main/fuzz/CMakeLists.txt;0;")
add_test(picture_fuzzer_webp "/work/main/fuzz/run-fuzzer" "/work/main/build-fuzz-coverage/fuzz/picture_fuzzer_webp" "/work/main/build-fuzz-coverage/fuzz/corpus-picture_fuzzer_webp" "/work/main/fuzz/seeds/picture_fuzzer_webp" "make-picture-corpus webp" "-max_total_time=30")
set_tests_properties(picture_fuzzer_webp PROPERTIES  _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;37;add_test;/work/main/fuzz/CMakeLists.txt;45;add_fuzzer;/work/main/fuzz/CMakeLists.txt;0;")
add_test(picture_fuzzer_tiff "/work/main/fuzz/run-fuzzer" "/work/main/build-fuzz-coverage/fuzz/picture_fuzzer_tiff" "/work/main/build-fuzz-coverage/fuzz/corpus-picture_fuzzer_tiff" "/work/main/fuzz/seeds/picture_fuzzer_tiff" "make-picture-corpus tiff" "-max_total_time=30")
set_tests_properties(picture_fuzzer_tiff PROPERTIES  _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;37;add_test;/work/main/fuzz/CMakeLists.txt;45;add_fuzzer;/work/main/fuzz/CMakeLists.txt;0;")
add_test(import_fuzzer "/work/main/fuzz/run-fuzzer" "/work/main/build-fuzz-coverage/fuzz/import_fuzzer" "/work/main/build-fuzz-coverage/fuzz/corpus-import_fuzzer" "/work/main/fuzz/seeds/import_fuzzer" "make-picture-corpus all" "-max_total_time=30")
set_tests_properties(import_fuzzer PROPERTIES  _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;37;add_test;/work/main/fuzz/CMakeLists.txt;49;add_fuzzer;/work/main/fuzz/CMakeLists.txt;0;")
