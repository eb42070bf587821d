# The flags of a fuzz build (PELMORA_FUZZ), included from the top-level CMakeLists.txt before any
# target exists, so that the core library is built with them as well as the fuzz targets:
# coverage for libFuzzer to steer by, and the address and undefined-behaviour sanitizers to turn
# a silent fault into a crash. Only the fuzz targets link libFuzzer itself (fuzz/CMakeLists.txt);
# everything else links the sanitizers' runtime alone.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR
    "PELMORA_FUZZ needs clang (libFuzzer is clang's), but the C++ compiler is "
    "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}. Configure a separate build with "
    "clang, e.g. CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -DPELMORA_FUZZ=ON "
    "-DBUILD_TESTING=OFF, or run scripts/fuzz.sh, which does that.")
endif()

# Any sanitizer report ends the run, so libFuzzer keeps the input that caused it. The standard
# library's own checks (bounds of operator[], front() of an empty string) catch faults that stay
# inside one allocation, where the address sanitizer cannot see them.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
add_link_options(-fsanitize=address,undefined)
