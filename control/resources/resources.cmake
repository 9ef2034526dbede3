# The module's resources, embedded in the control library as a generated source that holds the
# bytes of the bitmaps and the strings, and the table through which the platform finds them.
set(QXPROBIX_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QXPROBIX_RESOURCE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/qxprobix_resources.cpp)
add_custom_command(
  OUTPUT ${QXPROBIX_RESOURCE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${QXPROBIX_RESOURCE_SOURCE}
          -P ${QXPROBIX_RESOURCE_DIR}/embed.cmake
  DEPENDS ${QXPROBIX_RESOURCE_DIR}/embed.cmake ${QXPROBIX_RESOURCE_DIR}/toolbox.bmp
          ${QXPROBIX_RESOURCE_DIR}/banner.bmp ${QXPROBIX_RESOURCE_DIR}/face.bmp
  COMMENT "Embedding the control's resources"
  VERBATIM)
target_sources(probix-control PRIVATE ${QXPROBIX_RESOURCE_SOURCE})
