# Builds Dear ImGui as one static library for the Windows programs: the core,
# std::string input, the FreeType font builder and the GLFW + OpenGL 3
# back-ends. Headers are installed the way Debian's libimgui-dev lays them out.
cmake_minimum_required(VERSION 3.16)
project(imgui CXX)
find_package(Freetype REQUIRED)
find_package(glfw3 REQUIRED)

set(s ${IMGUI_SOURCE_DIR})
add_library(imgui STATIC
  ${s}/imgui.cpp ${s}/imgui_draw.cpp ${s}/imgui_tables.cpp ${s}/imgui_widgets.cpp ${s}/imgui_demo.cpp
  ${s}/misc/cpp/imgui_stdlib.cpp ${s}/misc/freetype/imgui_freetype.cpp
  ${s}/backends/imgui_impl_glfw.cpp ${s}/backends/imgui_impl_opengl3.cpp)
target_include_directories(imgui PUBLIC ${s} ${s}/misc/cpp ${s}/misc/freetype)
target_link_libraries(imgui PUBLIC Freetype::Freetype glfw)
install(TARGETS imgui ARCHIVE DESTINATION lib)
install(FILES ${s}/imgui.h ${s}/imconfig.h ${s}/imgui_internal.h ${s}/imstb_rectpack.h ${s}/imstb_textedit.h
              ${s}/imstb_truetype.h ${s}/misc/cpp/imgui_stdlib.h ${s}/misc/freetype/imgui_freetype.h
        DESTINATION include/imgui)
install(FILES ${s}/backends/imgui_impl_glfw.h ${s}/backends/imgui_impl_opengl3.h
              ${s}/backends/imgui_impl_opengl3_loader.h
        DESTINATION include/imgui/backends)
