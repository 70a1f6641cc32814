# The installed package: the modules' libraries and headers (installed by qn_module), the
# programs, a CMake package (find_package(Quillon) gives Quillon::<module>) and quillon.pc.
# Included after every module is declared.
include(CMakePackageConfigHelpers)

set(QN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillon)

# qnget and its manual page, once the command-line folder is part of the build.
if(TARGET qnget)
    install(TARGETS qnget RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/cli/qnget.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT QuillonTargets NAMESPACE Quillon:: DESTINATION ${QN_INSTALL_CMAKEDIR})
get_property(QN_QT_MODULES GLOBAL PROPERTY QN_MODULES_QuillonQtTargets)
if(QN_QT_MODULES)
    install(EXPORT QuillonQtTargets NAMESPACE Quillon:: DESTINATION ${QN_INSTALL_CMAKEDIR})
endif()
get_property(QN_MODULES GLOBAL PROPERTY QN_MODULES_QuillonTargets)
string(REPLACE "qn_" "" QN_MODULE_NAMES "${QN_MODULES}")
string(REPLACE ";" " " QN_MODULE_NAMES "${QN_MODULE_NAMES}")
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuillonConfig.cmake.in
    ${PROJECT_BINARY_DIR}/QuillonConfig.cmake INSTALL_DESTINATION ${QN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuillonConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuillonConfig.cmake
    ${PROJECT_BINARY_DIR}/QuillonConfigVersion.cmake DESTINATION ${QN_INSTALL_CMAKEDIR})

# pkg-config knows no link order of its own: the libraries are listed users first. The modules
# are declared providers first (the top-level add_subdirectory order), so that order reversed.
set(QN_PC_LIBS "")
foreach(module ${QN_MODULES})
    get_target_property(type ${module} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
        set(QN_PC_LIBS "-l${module} ${QN_PC_LIBS}")
    endif()
endforeach()
string(STRIP "${QN_PC_LIBS}" QN_PC_LIBS)
# The file finds the prefix from where it lies, so that an installation can be moved or made with
# cmake --install --prefix.
set(QN_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QN_PC_TO_PREFIX /prefix/${QN_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" QN_PC_TO_PREFIX "${QN_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillon.pc.in ${PROJECT_BINARY_DIR}/quillon.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quillon.pc DESTINATION ${QN_PC_DIR})
