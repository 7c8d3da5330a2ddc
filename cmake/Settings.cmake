# Values built into the program. Tests pass their own Settings value instead.
include(Standin) # a stand-in build sets its update key first
# The maker's hosting; the stand-ins point manual addresses there, as the shipping catalog does.
set(KVO_MAKER_CATALOG_BASE_URL "https://static.morvainaudio.com/plugins/")
set(CATALOG_BASE_URL "${KVO_MAKER_CATALOG_BASE_URL}" CACHE STRING "Base address of the static hosting, ending in /")
set(SHELL_FEED_KIND "shell" CACHE STRING "feed_kind value of the shell's own update-feed format")
set(KVO_API_URL "https://script.morvainaudio.com/macros/s/AKfycbKvoHubDeployment/exec" CACHE STRING "Web-service address")
set(KVO_GOOGLE_CLIENT_ID "318204675512-kvohub.apps.googleusercontent.com" CACHE STRING "Google OAuth client id")
set(KVO_GOOGLE_AUTH_HOST "https://accounts.google.com" CACHE STRING "Google authorization host")
set(KVO_UPDATE_FEED_URL "https://static.morvainaudio.com/plugins/updates/hub-latest.json" CACHE STRING "Self-update feed")
set(KVO_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUE4RTk0Q0FFRjMxRjNGMApSV1R3OHpIdnlwU09XaW1hUGh5M2RZN0JaODZMSWtkbmFqcmRyVU0rbnJKS00wQXVtUG41VVd4RQo=" CACHE STRING "Base64 of the minisign public-key file of the self-update")
set(KVO_LINK_WEBSITE "https://morvainaudio.com/" CACHE STRING "open_link website")
set(KVO_LINK_PRIVACY "https://static.morvainaudio.com/privacy.html" CACHE STRING "open_link privacy")
set(KVO_LINK_FACEBOOK_GROUP "https://www.facebook.com/groups/morvainaudio" CACHE STRING "open_link facebook_group")
set(KVO_LINK_PELLOW_WEB "https://pellow.morvainaudio.com/" CACHE STRING "open_link pellow_web")
set(KVO_WEBSITE_LABEL "morvainaudio.com" CACHE STRING "Label of the website link")
# The macOS seam on this host: stand-in system root and stand-in tools.
set(KVO_SYSTEM_ROOT "${CMAKE_BINARY_DIR}/system-root" CACHE PATH "Stand-in for / of the macOS system folders")
set(KVO_STANDIN_DIR "${CMAKE_SOURCE_DIR}/src/platform/standins" CACHE PATH "Stand-in macOS tools")

set(KVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/src/core/settings_builtin.cpp.in ${KVO_GENERATED_DIR}/settings_builtin.cpp.tmp @ONLY)
file(COPY_FILE ${KVO_GENERATED_DIR}/settings_builtin.cpp.tmp ${KVO_GENERATED_DIR}/settings_builtin.cpp ONLY_IF_DIFFERENT)
