# nirk_qml_module(<target> URI <uri> [QML_FILES <files...>] [DEPENDENCIES <uris...>])
# Makes a layer target a typed, static QML module under qrc:/qt/qml, with a
# plugin target <target>plugin that the application imports. The C++ that
# qmlcachegen writes for the QML files shadows names, which our warnings
# forbid in our own code only.
function(nirk_qml_module target)
  cmake_parse_arguments(ARG "" "URI" "QML_FILES;DEPENDENCIES" ${ARGN})
  set(extra "")
  if(ARG_QML_FILES)
    list(APPEND extra QML_FILES ${ARG_QML_FILES})
  endif()
  if(ARG_DEPENDENCIES)
    list(APPEND extra DEPENDENCIES ${ARG_DEPENDENCIES})
  endif()
  qt_add_qml_module(${target} URI ${ARG_URI} VERSION 1.0 RESOURCE_PREFIX /qt/qml ${extra})
  # Byte code only: the C++ that qmlcachegen 6.4 would also write declares
  # its variables in the order of a hash of pointers, so that no two builds
  # of the same sources would be the same bytes. The engine runs the byte code.
  set_target_properties(${target} PROPERTIES QT_QMLCACHEGEN_ARGUMENTS "--only-bytecode")
  foreach(file IN LISTS ARG_QML_FILES)
    get_filename_component(name "${file}" NAME_WE)
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/.rcc/qmlcache/${target}_${name}_qml.cpp"
                                TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-Wno-shadow")
  endforeach()
endfunction()
