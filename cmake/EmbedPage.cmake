# The page carried in the executable: `npm run build` of page/ into the build folder, then the
# table of its files (Brotli) as a generated C++ source. Each step re-runs only when its inputs
# change, and the source is replaced only when its content differs.
#
# Included by src/embed; also run as a script (cmake -P) for the page build step itself.

if(CMAKE_SCRIPT_MODE_FILE)
    # Script mode: PAGE_DIR, OUT_DIR, STAMP, WEBSITE_LABEL.
    if(NOT EXISTS "${PAGE_DIR}/node_modules/.bin/vite")
        message(FATAL_ERROR
            "The page's npm packages are missing (${PAGE_DIR}/node_modules): run scripts/setup.sh "
            "(it runs `npm ci` in page/) and build again.")
    endif()
    find_program(NPM npm)
    if(NOT NPM)
        message(FATAL_ERROR "npm is not installed: run scripts/setup.sh and build again.")
    endif()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env "KVO_WEBSITE_LABEL=${WEBSITE_LABEL}" "${NPM}" run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
        WORKING_DIRECTORY "${PAGE_DIR}"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "The page build (npm run build in ${PAGE_DIR}) failed: ${result}")
    endif()
    file(TOUCH "${STAMP}")
    return()
endif()

# kvo_embed_page(<generated .cpp>): the custom commands that make it.
function(kvo_embed_page output)
    set(page_dir ${CMAKE_SOURCE_DIR}/page)
    set(dist_dir ${CMAKE_BINARY_DIR}/page/dist)
    set(page_stamp ${CMAKE_BINARY_DIR}/page/build.stamp)
    set(table_stamp ${CMAKE_BINARY_DIR}/page/table.stamp)

    # The page shows the website label: a changed setting builds the page again.
    set(label_file ${CMAKE_BINARY_DIR}/page/website_label.txt)
    file(CONFIGURE OUTPUT ${label_file} CONTENT "${KVO_WEBSITE_LABEL}\n")

    file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS
         ${page_dir}/src/* ${page_dir}/public/*)
    list(APPEND page_inputs ${page_dir}/index.html ${page_dir}/package.json ${page_dir}/package-lock.json
         ${page_dir}/vite.config.js)

    add_custom_command(
        OUTPUT ${page_stamp}
        COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${page_dir} -DOUT_DIR=${dist_dir} -DSTAMP=${page_stamp}
                -DWEBSITE_LABEL=${KVO_WEBSITE_LABEL}
                -P ${CMAKE_SOURCE_DIR}/cmake/EmbedPage.cmake
        DEPENDS ${page_inputs} ${CMAKE_SOURCE_DIR}/cmake/EmbedPage.cmake ${label_file}
        COMMENT "Building the page (npm run build)"
        VERBATIM)

    add_custom_command(
        OUTPUT ${table_stamp}
        BYPRODUCTS ${output}
        COMMAND kvo-embed-page ${dist_dir} ${output}.tmp
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${output}.tmp ${output}
        COMMAND ${CMAKE_COMMAND} -E touch ${table_stamp}
        DEPENDS ${page_stamp} kvo-embed-page
        COMMENT "Packing the page into the embedded table"
        VERBATIM)
    add_custom_target(kvo_page_table DEPENDS ${table_stamp})
endfunction()
