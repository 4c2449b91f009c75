# GoogleTest: Debian's packaged build natively; built from Debian's sources for other
# targets (32-bit, Windows), where no packaged build exists.
option(KESTOVA_GTEST_FROM_SOURCE "Build GoogleTest from /usr/src/googletest" ${CMAKE_CROSSCOMPILING})
if(KESTOVA_GTEST_FROM_SOURCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    # GoogleTest 1.11 and later name their targets GTest::... themselves.
    foreach(library IN ITEMS gtest gtest_main gmock)
        if(NOT TARGET GTest::${library})
            add_library(GTest::${library} ALIAS ${library})
        endif()
    endforeach()
    if(MINGW)
        # mingw's default (win32) thread model lacks what GoogleTest's Notification helper
        # uses; our customisation header supplies one (see there).
        target_include_directories(gtest BEFORE PUBLIC "${CMAKE_CURRENT_LIST_DIR}/mingw-googletest")
    endif()
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)
