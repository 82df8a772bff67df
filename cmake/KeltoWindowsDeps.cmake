# The libraries of the Windows build, as the targets the Linux build gets from
# its packages. KELTO_WINDOWS_PREFIX is the prefix of scripts/windows/build-deps.sh.
if(NOT KELTO_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set KELTO_WINDOWS_PREFIX to the folder scripts/windows/build-deps.sh filled")
endif()

# zlib of libz-mingw-w64-dev, linked statically like the rest.
set(ZLIB_USE_STATIC_LIBS ON)

# Windows 10 API level; UTF-16 ("W") functions throughout.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

# Static libcurl with Schannel: it needs the define and the system libraries
# its own DLL would have pulled in.
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${KELTO_WINDOWS_PREFIX}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${KELTO_WINDOWS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;secur32;bcrypt;advapi32;iphlpapi")

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${KELTO_WINDOWS_PREFIX}/include)

find_package(ZLIB REQUIRED)

# SQLite, compiled from Debian's source package into one static library.
add_library(SQLite::SQLite3 STATIC IMPORTED)
set_target_properties(SQLite::SQLite3 PROPERTIES
  IMPORTED_LOCATION ${KELTO_WINDOWS_PREFIX}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${KELTO_WINDOWS_PREFIX}/include)

# ImGui (with its GLFW and OpenGL 3 back-ends and FreeType builder), GLFW and
# FreeType, linked statically.
add_library(kelto_windows_gui_deps INTERFACE)
target_include_directories(kelto_windows_gui_deps SYSTEM INTERFACE
  ${KELTO_WINDOWS_PREFIX}/include/imgui ${KELTO_WINDOWS_PREFIX}/include/freetype2 ${KELTO_WINDOWS_PREFIX}/include)
target_link_libraries(kelto_windows_gui_deps INTERFACE
  ${KELTO_WINDOWS_PREFIX}/lib/libimgui.a ${KELTO_WINDOWS_PREFIX}/lib/libglfw3.a
  ${KELTO_WINDOWS_PREFIX}/lib/libfreetype.a ZLIB::ZLIB opengl32 gdi32 imm32 dwmapi)
