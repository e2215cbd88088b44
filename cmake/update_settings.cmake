# Checks the self-update build settings and resolves the endpoint list into
# BV_UPDATE_ENDPOINTS (for build_config.h). Release manifests are fetched
# over https only; plain http is accepted for the loopback service of the
# run and test builds.
if(BV_UPDATE_ENDPOINT STREQUAL "")
  set(BV_UPDATE_ENDPOINTS "${BV_SERVICE_ORIGIN}/updates/latest.json")
else()
  set(BV_UPDATE_ENDPOINTS "${BV_UPDATE_ENDPOINT}")
endif()
foreach(endpoint IN LISTS BV_UPDATE_ENDPOINTS)
  if(NOT endpoint MATCHES "^https://" AND NOT endpoint MATCHES "^http://(127\\.[0-9.]+|localhost|\\[::1\\])(:[0-9]+)?/")
    message(FATAL_ERROR "The configured updater endpoint must use a secure protocol like `https`. (${endpoint})")
  endif()
endforeach()
if(NOT BV_UPDATE_PUBKEY STREQUAL "" AND NOT BV_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "BV_UPDATE_PUBKEY must be the base64 text of a minisign public-key file")
endif()
