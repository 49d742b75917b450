# Builds for 32-bit x86 with Debian's cross compilers (g++-i686-linux-gnu).
# The programs run here with the 32-bit runtime (libc6-i386, lib32stdc++6,
# lib32gcc-s1). Debian has no 32-bit GoogleTest to go with them: the preset
# i686 finds one built from libgtest-dev's sources with these compilers
# (scripts/test builds it into build/i686-gtest).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
