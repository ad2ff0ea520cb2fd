# Build-time settings, in one place. They reach the code through the generated header
# "build_settings.h" (target tessaly_settings).
set(TESSALY_VERSION "6.45.6" CACHE STRING "Built-in installer version")
set(TESSALY_DEFAULT_HARBOR_HOST "harbor.tessaly.io" CACHE STRING
    "Default product registry host (also used by the embedded bundle catalogue)")
set(TESSALY_DEFAULT_HARBOR_USERNAME "icghn@vjowghjsi-plsyilyc" CACHE STRING
    "Default product registry user")
set(TESSALY_DEFAULT_HARBOR_PASSWORD "" CACHE STRING
    "Default product registry password (empty: none is built in)")
set(TESSALY_DEFAULT_RKE2_TOKEN "amber-falcon-472-river-stone" CACHE STRING
    "Default RKE2 join token (INSTALLER_RKE2_TOKEN overrides it; everyone with the binary knows it)")
set(TESSALY_UPDATE_ORIGIN "https://artifacts.tessaly.io" CACHE STRING
    "HTTPS origin of the artifact store that publishes latest/manifest.json")
# Named as the --telemetry-enabled help text names it. Only an https origin is accepted: a host
# and an optional port, without user information, path, query or fragment.
set(DATALAKE_ENDPOINT "https://datalake.tessaly.io" CACHE STRING
    "HTTPS origin of the telemetry collector (records go to /api/data-lake/v2/events on it)")
if(NOT DATALAKE_ENDPOINT MATCHES "^https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?/?$")
  message(FATAL_ERROR "DATALAKE_ENDPOINT must be an https origin such as "
                      "https://datalake.example.com or https://datalake.example.com:8443 (no user, "
                      "path, query or fragment), not '${DATALAKE_ENDPOINT}'")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
add_library(tessaly_settings INTERFACE)
target_include_directories(tessaly_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
