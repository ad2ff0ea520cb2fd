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

# What the wizard offers for a new OpenStack cloud. The username is also offered as the tenant
# (project) and the network name.
set(TESSALY_DEFAULT_OPENSTACK_AUTH_URL "https://identity.cloud.example:5000/v3/" CACHE STRING
    "Identity service URL the wizard offers for a new OpenStack cloud")
set(TESSALY_DEFAULT_OPENSTACK_USERNAME "installer" CACHE STRING
    "OpenStack username, tenant/project and network name the wizard offers")
set(TESSALY_DEFAULT_OPENSTACK_DOMAIN "Default" CACHE STRING
    "OpenStack domain name the wizard offers")
set(TESSALY_DEFAULT_OPENSTACK_NETWORK_UUID "3f1c2a6e-8b4d-4e2a-9c71-5d0e7b9a1f24" CACHE STRING
    "OpenStack network UUID the wizard offers")
set(TESSALY_DEFAULT_OPENSTACK_IMAGE_UUID "9a7e5c3b-1d2f-4a8b-b6c4-2e0f8d1a7c53" CACHE STRING
    "OpenStack image UUID the wizard offers")
set(tessaly_hex4 "[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]")
foreach(setting TESSALY_DEFAULT_OPENSTACK_NETWORK_UUID TESSALY_DEFAULT_OPENSTACK_IMAGE_UUID)
  if(NOT ${setting} MATCHES
     "^${tessaly_hex4}${tessaly_hex4}-${tessaly_hex4}-${tessaly_hex4}-${tessaly_hex4}-${tessaly_hex4}${tessaly_hex4}${tessaly_hex4}$")
    message(FATAL_ERROR "${setting} must be a hyphenated UUID such as "
                        "3f1c2a6e-8b4d-4e2a-9c71-5d0e7b9a1f24, not '${${setting}}'")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
add_library(tessaly_settings INTERFACE)
target_include_directories(tessaly_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
