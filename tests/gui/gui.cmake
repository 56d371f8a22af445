# The desktop pages' tests (included from tests/CMakeLists.txt when the Qt
# pages are built): Qt on the offscreen platform, with a main of their own
# that creates the application object.
find_package(Qt6 COMPONENTS Widgets Test REQUIRED)
target_link_libraries(camrescue_gui_tests PRIVATE camrescue_gui Qt6::Test)

# make screenshots: every page and the main states of the recovery page,
# rendered on the offscreen platform into build/screenshots/.
add_custom_target(screenshots
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/screenshots
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          CAMRESCUE_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots
          $<TARGET_FILE:camrescue_gui_tests> --gtest_filter=Screenshots.*
  DEPENDS camrescue_gui_tests
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  COMMENT "Rendering every page into ${CMAKE_BINARY_DIR}/screenshots"
  VERBATIM)
