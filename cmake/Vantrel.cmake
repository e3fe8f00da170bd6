# vantrel_layer(NAME <lib> DIR <dir> [QT] DEPS <targets...>)
# One static library per folder, built from every .cpp in it.
function(vantrel_layer)
  cmake_parse_arguments(L "QT" "NAME;DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${L_DIR}/*.cpp)
  if(srcs)
    add_library(${L_NAME} STATIC ${srcs})
    target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${L_NAME} PUBLIC ${L_DEPS})
    # Libraries used only inside the layer: users of the layer link them but
    # cannot include them by accident.
    if(L_PRIVATE_DEPS)
      target_link_libraries(${L_NAME} PRIVATE ${L_PRIVATE_DEPS})
    endif()
    if(L_QT)
      set_target_properties(${L_NAME} PROPERTIES AUTOMOC ON AUTORCC ON)
    endif()
  else()
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${L_NAME} INTERFACE ${L_DEPS})
  endif()
endfunction()

# vantrel_tests(NAME <exe> DIR <dir> DEPS <targets...>)
# One GoogleTest executable per test folder, from every *_test.cpp in it.
function(vantrel_tests)
  cmake_parse_arguments(T "QT" "NAME;DIR" "DEPS;PROPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${T_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${T_NAME} ${srcs})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_QT)
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${T_PROPS})
  # The build and source folders reach the tests through test_env.cpp: a list
  # of several variables in ENVIRONMENT does not survive test discovery.
  target_sources(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/test_env.cpp)
  target_compile_definitions(${T_NAME} PRIVATE VANTREL_BUILD_DIR_DEFAULT="${PROJECT_BINARY_DIR}"
                                               VANTREL_SOURCE_DIR_DEFAULT="${PROJECT_SOURCE_DIR}")
endfunction()
