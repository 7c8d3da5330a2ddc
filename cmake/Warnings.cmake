# Warnings and sanitizers for every target of ours.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(KVO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
