# Cross build of a macOS x86-64 executable on Linux, with zig as compiler
# and Mach-O linker (zig brings the macOS SDK's C headers and stubs of
# libSystem, and links its own static libc++).
#
# This binary is a check, not a release: zig's own minimum is macOS 11, and
# its libc++ is not the system's. It shows that the tool links for macOS and
# which system symbols it imports (tools/check-imports). Releases are
# built on a Mac with Apple's toolchain (CONTRIBUTING.md, "The macOS build").
#
# ZUV_ZIG: the zig binary (tools/fetch-zig prints it).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZUV_ZIG)
if(NOT ZUV_ZIG)
  message(FATAL_ERROR "macos-cross: set ZUV_ZIG to the zig binary (tools/fetch-zig prints it)")
endif()

if(NOT EXISTS "${ZUV_ZIG}")
  # One plain line first: CMake wraps and surrounds what FATAL_ERROR prints.
  message(NOTICE "macos-cross: zig is missing (it brings the macOS SDK); run tools/fetch-zig build-macos/zig, or tools/check-macos, first")
  message(FATAL_ERROR "macos-cross: no zig at ${ZUV_ZIG}")
endif()

# CMake takes a compiler as one program: small wrappers beside zig.
get_filename_component(zuv_zig_dir "${ZUV_ZIG}" DIRECTORY)
foreach(zuv_lang IN ITEMS cc c++)
  file(WRITE "${zuv_zig_dir}/zuv-zig-${zuv_lang}"
       "#!/bin/sh\nexec \"${ZUV_ZIG}\" ${zuv_lang} -target x86_64-macos \"$@\"\n")
  file(CHMOD "${zuv_zig_dir}/zuv-zig-${zuv_lang}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                                             GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_C_COMPILER "${zuv_zig_dir}/zuv-zig-cc")
set(CMAKE_CXX_COMPILER "${zuv_zig_dir}/zuv-zig-c++")
# CMake's compiler checks compile without linking; its identification, which
# would link, is given: each link of a test program would make zig build its
# libc++ for macOS once more.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
foreach(zuv_lang IN ITEMS C CXX)
  set(CMAKE_${zuv_lang}_COMPILER_ID_RUN TRUE)
  set(CMAKE_${zuv_lang}_COMPILER_ID Clang)
  set(CMAKE_${zuv_lang}_COMPILER_VERSION 16.0.6)
  set(CMAKE_${zuv_lang}_EXTENSIONS_COMPUTED_DEFAULT ON)
endforeach()
set(CMAKE_C_STANDARD_COMPUTED_DEFAULT 17)
set(CMAKE_CXX_STANDARD_COMPUTED_DEFAULT 17)
# Archives with a symbol index that the Mach-O linker reads.
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")
# zig picks its own minimum (macOS 11) and architecture: no -mmacosx-version-min
# or -arch from CMake.
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
