# Writes the AppStream data from its template (cmake -P):
#   -DIN=template -DOUT=file -DVERSION=x.y.z -DDATE=YYYY-MM-DD [-DSCREENSHOTS_URL=https://…]
# The screenshots' images are named relative to SCREENSHOTS_URL; without it
# the screenshots element is left out (AppStream takes web addresses only).
foreach(var IN ITEMS IN OUT VERSION DATE)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "Metainfo.cmake: ${var} is not set")
  endif()
endforeach()
file(READ "${IN}" text)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
string(REPLACE "@VARNEL_RELEASE_DATE@" "${DATE}" text "${text}")
if("${SCREENSHOTS_URL}" STREQUAL "")
  string(REGEX REPLACE "\n *<screenshots>.*</screenshots>" "" text "${text}")
else()
  string(REGEX REPLACE "/+$" "" SCREENSHOTS_URL "${SCREENSHOTS_URL}")
  string(REPLACE "<image>screenshots/" "<image>${SCREENSHOTS_URL}/" text "${text}")
endif()
file(WRITE "${OUT}.new" "${text}")
file(RENAME "${OUT}.new" "${OUT}")
