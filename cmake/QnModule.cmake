include(GNUInstallDirs)

# Installed headers keep the repository's folders (includes are written "engine/x.h") under a
# folder of the suite's own, so that names like util/ do not land in the system's include folder.
set(QN_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quillon)

# One static library per module, made of every .cpp file of its folder; includes are rooted at
# the repository. Every module installs alike: the library as Quillon::<module>, and the headers
# of its folder and subfolders (cmake/QnInstall.cmake makes the package that imports them).
function(qn_module name)
    cmake_parse_arguments(M "" "" "DEPS;SOURCES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources) # a module that is still empty
        add_library(qn_${name} INTERFACE)
        target_link_libraries(qn_${name} INTERFACE ${M_DEPS})
        target_compile_features(qn_${name} INTERFACE cxx_std_20)
    else()
        add_library(qn_${name} STATIC ${sources})
        target_include_directories(qn_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
        target_link_libraries(qn_${name} PUBLIC ${M_DEPS})
        # The headers are C++20: a user of the installed package gets the standard with them.
        target_compile_features(qn_${name} PUBLIC cxx_std_20)
    endif()
    add_library(Quillon::${name} ALIAS qn_${name})
    set_target_properties(qn_${name} PROPERTIES EXPORT_NAME ${name})
    target_include_directories(qn_${name} INTERFACE $<INSTALL_INTERFACE:${QN_INSTALL_INCLUDEDIR}>)

    # A module that needs Qt, itself or through another module, goes into an export set of its
    # own, which the package imports only for a user who has Qt: the others need no toolkit.
    set(export QuillonTargets)
    foreach(dep ${M_DEPS})
        if(dep MATCHES "^Qt[0-9]*::")
            set(export QuillonQtTargets)
        elseif(TARGET ${dep})
            get_target_property(dep_export ${dep} QN_EXPORT_SET)
            if(dep_export STREQUAL "QuillonQtTargets")
                set(export QuillonQtTargets)
            endif()
        endif()
    endforeach()
    set_target_properties(qn_${name} PROPERTIES QN_EXPORT_SET ${export})
    set_property(GLOBAL APPEND PROPERTY QN_MODULES_${export} qn_${name})

    install(TARGETS qn_${name} EXPORT ${export}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    # File by file, so that a folder without headers (a program's sources) is not made.
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(header ${headers})
        get_filename_component(subfolder ${header} DIRECTORY)
        install(FILES ${header} DESTINATION ${QN_INSTALL_INCLUDEDIR}/${folder}/${subfolder})
    endforeach()
endfunction()

# The GoogleTest program of one module, made of every .cpp file of its test folder; every test
# in it is registered with CTest.
function(qn_test_program name)
    cmake_parse_arguments(T "" "" "DEPS;LABELS;SOURCES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABELS}"
        ENVIRONMENT "QN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
