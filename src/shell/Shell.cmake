# Build-time pieces of the application shell (included from src/CMakeLists.txt).

# The default window icon, carried in the executable: icons/32x32.png as a byte array.
set(KVO_ICON_PNG ${CMAKE_SOURCE_DIR}/icons/32x32.png)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons)
set(icon_bytes "")
if(EXISTS ${KVO_ICON_PNG})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KVO_ICON_PNG})
    file(READ ${KVO_ICON_PNG} icon_hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," icon_bytes "${icon_hex}")
endif()
file(WRITE ${KVO_GENERATED_DIR}/shell_icon.cpp.tmp
     "// Generated from icons/32x32.png.\n#include \"shell/context.hpp\"\n"
     "namespace kvo::shell {\nnamespace { const unsigned char ICON[] = {${icon_bytes}0}; }\n"
     "std::string_view default_icon_png() { return {reinterpret_cast<const char*>(ICON), sizeof(ICON) - 1}; }\n"
     "}\n")
file(COPY_FILE ${KVO_GENERATED_DIR}/shell_icon.cpp.tmp ${KVO_GENERATED_DIR}/shell_icon.cpp ONLY_IF_DIFFERENT)
target_sources(kvo_hub_lib PRIVATE ${KVO_GENERATED_DIR}/shell_icon.cpp)

# Debug builds may load the page from the development server instead of the embedded table.
option(KVO_DEV_SERVER "Debug builds load the page from http://127.0.0.1:1430" OFF)
if(KVO_DEV_SERVER AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_definitions(kvo_hub_lib PRIVATE KVO_DEV_SERVER_URL="http://127.0.0.1:1430")
endif()
