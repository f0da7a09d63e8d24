# The 32-bit build: Debian's i686 cross compiler (g++-i686-linux-gnu), every
# executable linked static, so that the tests and the rescue stick's
# programs run on any x86 Linux without an i386 loader or libraries.
# GoogleTest is built from its sources (Debian's googletest) with the same
# compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(KAVORDEX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built with the program's compiler")
