# cx_python_module(<name> SOURCES ... [LEVEL <level> | FACTS <level>] [LIBS ...] [DEFINITIONS ...]
#                  [IMPORTS <module>...] [TEST_ONLY])
# Builds one CPython extension module into build/python/, with the entry point
# PyInit_<name> (CX_PYINIT) and the CPython helpers of modules/common. With
# LEVEL it links that level's support library, and so gets the level's facts,
# and the method layer of modules/common. With FACTS it gets the level's facts,
# the support library's headers (record layouts) and the method layer, but
# links no code of the library. IMPORTS names the modules this one imports
# when it is loaded: they are built with it, so that a module built by name
# (cmake --build --target) can be imported.
# Each module links its own copy of the static libraries; only PyInit_<name>
# is exported.
set(CX_PYTHON_OUT ${CMAKE_BINARY_DIR}/python)

function(cx_python_module name)
  cmake_parse_arguments(M "TEST_ONLY" "LEVEL;FACTS" "SOURCES;LIBS;DEFINITIONS;IMPORTS" ${ARGN})
  Python3_add_library(${name} MODULE WITH_SOABI ${M_SOURCES})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CX_PYTHON_OUT}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  if(M_LEVEL)
    list(APPEND M_LIBS cxcore_${M_LEVEL} cxpy_method)
  elseif(M_FACTS)
    cx_level_definitions(facts ${M_FACTS})
    list(APPEND M_DEFINITIONS ${facts})
    list(APPEND M_LIBS cxpy_method)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  endif()
  target_compile_definitions(${name} PRIVATE CX_MODULE_NAME="${name}" CX_PYINIT=PyInit_${name} ${M_DEFINITIONS})
  target_link_libraries(${name} PRIVATE ${M_LIBS} cxpy_common)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
  if(M_IMPORTS)
    add_dependencies(${name} ${M_IMPORTS})
  endif()
  if(NOT M_TEST_ONLY)
    install(TARGETS ${name} LIBRARY DESTINATION .)
  endif()
endfunction()
