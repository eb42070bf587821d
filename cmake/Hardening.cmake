# The protections distributions build every package with, for every build that is not one of the
# sanitizer or fuzzing builds (which bring flags of their own): fortified library calls where the
# compiler optimises, a stack protector and stack-clash probes, control-flow protection where the
# compiler has it, position-independent executables, and full RELRO with immediate binding.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection)
check_cxx_compiler_flag(-fcf-protection PELMORA_HAVE_CF_PROTECTION)
if(PELMORA_HAVE_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()
# Fortification needs optimisation (without it glibc only warns, which -Werror turns into a
# failure), and a compiler that defines it already would warn about a second definition.
set(_optimised "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
add_compile_options("$<${_optimised}:-U_FORTIFY_SOURCE>" "$<${_optimised}:-D_FORTIFY_SOURCE=3>")
add_link_options(-Wl,-z,relro -Wl,-z,now)
