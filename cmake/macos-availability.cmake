# Compile-only build for macOS on Linux, checked as Apple's compiler checks
# availability: clang with the macOS target and deployment target of the
# preset, libc++'s headers with their Apple availability markings turned on,
# and the macOS SDK's C headers that zig ships. With -Werror, any use of an
# API that is newer than the deployment target is an error, in the C library
# and in libc++ alike. Nothing is linked here (see macos-cross.cmake).
#
# CMAKE_OSX_ARCHITECTURES: the one architecture; the deployment target is
# CMAKE_OSX_DEPLOYMENT_TARGET, the floor that CMakeLists.txt sets unless a
# preset sets another.
# ZUV_ZIG: the zig binary, whose lib/libc/include holds the SDK headers.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZUV_ZIG ZUV_LIBCXX_OVERLAY)
if(CMAKE_OSX_ARCHITECTURES AND CMAKE_OSX_DEPLOYMENT_TARGET)
  # The clang target, e.g. x86_64-apple-macos10.13.
  set(ZUV_MACOS_TARGET "${CMAKE_OSX_ARCHITECTURES}-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET}")
endif()
foreach(zuv_var IN ITEMS ZUV_ZIG ZUV_MACOS_TARGET)
  if(NOT ${zuv_var})
    message(FATAL_ERROR "macos-availability: set ${zuv_var} (ZUV_MACOS_TARGET comes from CMAKE_OSX_ARCHITECTURES and CMAKE_OSX_DEPLOYMENT_TARGET)")
  endif()
endforeach()
if(NOT EXISTS "${ZUV_ZIG}")
  # One plain line first: CMake wraps and surrounds what FATAL_ERROR prints.
  message(NOTICE "macos-availability: zig is missing (it brings the macOS SDK); run tools/fetch-zig build-macos/zig, or tools/check-macos, first")
  message(FATAL_ERROR "macos-availability: no zig at ${ZUV_ZIG}")
endif()
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${ZUV_MACOS_TARGET}")
# zig names Apple silicon's headers after the architecture's LLVM name.
string(REPLACE "arm64" "aarch64" zuv_sdk_arch "${CMAKE_SYSTEM_PROCESSOR}")

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET "${ZUV_MACOS_TARGET}")
set(CMAKE_CXX_COMPILER_TARGET "${ZUV_MACOS_TARGET}")
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Compile only: the link step of an executable just marks it as built.
set(CMAKE_C_LINK_EXECUTABLE "<CMAKE_COMMAND> -E touch <TARGET>")
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_COMMAND> -E touch <TARGET>")

# Debian's __config_site turns libc++'s Apple availability markings off; the
# overlay is a copy without that one line, made in the build tree.
set(zuv_libcxx /usr/lib/llvm-14/include/c++/v1)
if(NOT ZUV_LIBCXX_OVERLAY)
  set(ZUV_LIBCXX_OVERLAY "${CMAKE_BINARY_DIR}/libcxx-overlay")
  file(STRINGS "${zuv_libcxx}/__config_site" zuv_config_site)
  list(FILTER zuv_config_site EXCLUDE REGEX "_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS")
  list(JOIN zuv_config_site "\n" zuv_config_site)
  # Written only when it changes, so that configuring again rebuilds nothing.
  set(zuv_old_config_site "")
  if(EXISTS "${ZUV_LIBCXX_OVERLAY}/__config_site")
    file(READ "${ZUV_LIBCXX_OVERLAY}/__config_site" zuv_old_config_site)
  endif()
  if(NOT zuv_old_config_site STREQUAL "${zuv_config_site}\n")
    file(WRITE "${ZUV_LIBCXX_OVERLAY}/__config_site" "${zuv_config_site}\n")
  endif()
endif()

execute_process(COMMAND clang++ -print-resource-dir OUTPUT_VARIABLE zuv_clang_resources
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(zuv_zig_dir "${ZUV_ZIG}" DIRECTORY)
set(zuv_sdk "${zuv_zig_dir}/lib/libc/include")
set(zuv_flags "-nostdinc -stdlib=libc++ -Werror=unguarded-availability-new")
foreach(zuv_dir IN ITEMS "${ZUV_LIBCXX_OVERLAY}" "${zuv_libcxx}" "${zuv_clang_resources}/include"
                         "${zuv_sdk}/${zuv_sdk_arch}-macos.11-none" "${zuv_sdk}/any-macos.11-any"
                         "${zuv_sdk}/any-macos-any")
  string(APPEND zuv_flags " -isystem ${zuv_dir}")
endforeach()
set(CMAKE_C_FLAGS_INIT "${zuv_flags}")
set(CMAKE_CXX_FLAGS_INIT "${zuv_flags}")
