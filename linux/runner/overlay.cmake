# The recording pill (RecordingOverlayPanel and its painted state), a library
# of its own so its tests and benchmarks link it without the executable.
find_package(X11 REQUIRED)
set(VARNEL_OVERLAY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/OverlayPanelPainter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OverlayPanelState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OverlayPulseAnimation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OverlayTranscriptText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OverlayX11Window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordingOverlayPanel.cpp)
add_library(varnel_overlay STATIC ${VARNEL_OVERLAY_SOURCES})
target_include_directories(varnel_overlay PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(varnel_overlay PUBLIC Qt6::Widgets PRIVATE X11::xcb)
varnel_unity_build(varnel_overlay)
# Xlib's macros (None, Bool, Status …) would leak into the files after it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/OverlayX11Window.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
