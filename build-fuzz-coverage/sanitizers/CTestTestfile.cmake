# CMake generated Testfile for 
# Source directory: /work/main/sanitizers
# Build directory: /work/main/build-fuzz-coverage/sanitizers
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
