# Refuse built-in addresses that would send the token or fetch updates in the clear.
function(penvasto_require_https_origin var)
  if(NOT "${${var}}" MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "${var} must be an https origin without a path (got '${${var}}')")
  endif()
endfunction()

function(penvasto_require_https_url var)
  if(NOT "${${var}}" MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/")
    message(FATAL_ERROR "${var} must be an https address (got '${${var}}')")
  endif()
endfunction()
