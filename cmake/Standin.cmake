# Builds against the stand-ins of the maker's servers (the standin preset, tools/standin-servers):
# the servers' loopback addresses come from the preset; the self-update key is made here, in the
# build folder, and only its public half is built in. Its secret half never leaves the build folder.
option(KVO_STANDIN_SERVERS "Build against the loopback stand-ins of the maker's servers" OFF)
if(NOT KVO_STANDIN_SERVERS)
    return()
endif()

find_program(MINISIGN_PROGRAM minisign REQUIRED)
set(KVO_STANDIN_KEY ${CMAKE_BINARY_DIR}/standin/update-key/kvo-standin.key)
set(KVO_STANDIN_PUB ${CMAKE_BINARY_DIR}/standin/update-key/kvo-standin.pub)
if(NOT EXISTS ${KVO_STANDIN_KEY} OR NOT EXISTS ${KVO_STANDIN_PUB})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/standin/update-key)
    file(REMOVE ${KVO_STANDIN_KEY} ${KVO_STANDIN_PUB})
    execute_process(COMMAND ${MINISIGN_PROGRAM} -G -W -p ${KVO_STANDIN_PUB} -s ${KVO_STANDIN_KEY}
                    INPUT_FILE /dev/null OUTPUT_QUIET RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
        message(FATAL_ERROR "minisign could not make the stand-in's update key")
    endif()
endif()
execute_process(COMMAND base64 -w0 ${KVO_STANDIN_PUB} OUTPUT_VARIABLE standin_pubkey RESULT_VARIABLE encoded)
if(NOT encoded EQUAL 0)
    message(FATAL_ERROR "cannot read ${KVO_STANDIN_PUB}")
endif()
set(KVO_UPDATE_PUBKEY "${standin_pubkey}" CACHE STRING "Base64 of the minisign public-key file of the self-update" FORCE)
# The stand-in hosting is plain http on 127.0.0.1; releases must still carry a valid signature.
add_compile_definitions(KVO_UPDATE_LOOPBACK_HTTP=1)
