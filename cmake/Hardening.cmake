# The hardening Debian gives its own packages (what `dpkg-buildflags` hands a package, with
# bindnow): fortified libc calls, a strong stack protector, format strings that cannot be data,
# relocations read-only after start, and position-independent programs. On for the optimised
# builds of Linux (_FORTIFY_SOURCE does nothing without optimisation), so the programs the tests
# run are the ones the .deb ships. Off for the sanitizers and the fuzz targets, which bring their
# own instrumentation, and for the Windows cross build, whose linker has no -z.
include_guard(GLOBAL)

option(TARV_HARDEN "Build Linux's optimised programs with Debian's hardening flags" ON)

if(NOT TARV_HARDEN OR WIN32 OR TARV_SANITIZE OR TARV_BUILD_FUZZ
   OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()

set(TARV_HARDENED_CONFIGS Release,RelWithDebInfo,MinSizeRel)
set(tarv_hardened "$<CONFIG:${TARV_HARDENED_CONFIGS}>")

# A packager's own flags may set _FORTIFY_SOURCE already (dpkg-buildflags does, some at level
# 3); defining it twice is a warning, and so an error in our presets.
set(tarv_given_flags "${CMAKE_CXX_FLAGS}")
foreach(config IN ITEMS RELEASE RELWITHDEBINFO MINSIZEREL)
    string(APPEND tarv_given_flags " ${CMAKE_CXX_FLAGS_${config}}")
endforeach()
if(NOT tarv_given_flags MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions($<${tarv_hardened}:_FORTIFY_SOURCE=2>)
endif()
add_compile_options($<${tarv_hardened}:-fstack-protector-strong> $<${tarv_hardened}:-Wformat>
                    $<${tarv_hardened}:-Werror=format-security>)
add_link_options($<${tarv_hardened}:LINKER:-z,relro,-z,now>)

# -fPIE and -pie where the toolchain can (Debian's compilers do it unasked; others may not).
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE tarv_pie_message LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
else()
    message(STATUS "Hardening without PIE: ${tarv_pie_message}")
endif()
