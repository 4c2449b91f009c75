# kestova_apple_i386_sdk(LINKER VAR): the macOS SDK an Apple linker (ld64) links the
# 32-bit plug-in against, in VAR, or a configuration error saying what to set.
#
# ld64 finds libSystem in its -syslibroot, and a macOS since 11 has no libraries in
# /usr/lib, only in the SDKs: without one the link stops at "library not found for
# -lSystem". CMAKE_OSX_SYSROOT is used when it is set; otherwise the SDK that came with the
# linker's own Xcode or Command Line Tools. SDKs after macOS 10.13 have no i386 libSystem,
# which is checked here too, rather than found out at the end of the build.
function(kestova_apple_i386_sdk linker var)
    set(sdk "${CMAKE_OSX_SYSROOT}")
    if(NOT sdk)
        get_filename_component(dir "${linker}" REALPATH)
        get_filename_component(dir "${dir}" DIRECTORY)
        while(dir AND NOT dir STREQUAL "/")
            foreach(candidate IN ITEMS
                    "${dir}/Platforms/MacOSX.platform/Developer/SDKs/MacOSX.sdk"
                    "${dir}/SDKs/MacOSX.sdk")
                if(NOT sdk AND IS_DIRECTORY "${candidate}")
                    set(sdk "${candidate}")
                endif()
            endforeach()
            if(sdk)
                break()
            endif()
            get_filename_component(dir "${dir}" DIRECTORY)
        endwhile()
        if(NOT sdk)
            message(FATAL_ERROR
                "kestova: KESTOVA_MAC_I386_LINKER is set, but no macOS SDK was found beside "
                "it, and ld64 would stop at \"library not found for -lSystem\". Set "
                "CMAKE_OSX_SYSROOT to a macOS SDK that still has i386 (10.13 or older, e.g. "
                "-DCMAKE_OSX_SYSROOT=\"$(xcrun --show-sdk-path)\" with Xcode 9.4).")
        endif()
        message(STATUS "kestova: linking the i386 plug-in against the SDK beside the linker, ${sdk}")
    endif()

    set(libsystem "")
    foreach(name IN ITEMS libSystem.tbd libSystem.B.tbd libSystem.dylib libSystem.B.dylib)
        if(NOT libsystem AND EXISTS "${sdk}/usr/lib/${name}")
            set(libsystem "${sdk}/usr/lib/${name}")
        endif()
    endforeach()
    if(NOT libsystem)
        message(FATAL_ERROR "kestova: the SDK ${sdk} has no libSystem in usr/lib: it is not a "
                            "macOS SDK. Set CMAKE_OSX_SYSROOT to one that still has i386.")
    endif()
    if(libsystem MATCHES "\\.tbd$")
        file(READ "${libsystem}" stub)
        if(NOT stub MATCHES "i386")
            message(FATAL_ERROR
                "kestova: the SDK ${sdk} has no i386 libSystem (SDKs after macOS 10.13 "
                "dropped it), so ld64 cannot link the 32-bit plug-in against it. Set "
                "CMAKE_OSX_SYSROOT to a macOS 10.13 SDK or older (Xcode 9.4).")
        endif()
    endif()
    # A bundle for Mac OS X 10.4 or 10.5 takes its lazy-binding helper from the SDK's
    # bundle1.o, without which ld64 would leave it to be looked up when the bundle loads.
    if(KESTOVA_MAC_MIN_i386 VERSION_LESS 10.6 AND NOT EXISTS "${sdk}/usr/lib/bundle1.o")
        message(FATAL_ERROR
            "kestova: the SDK ${sdk} has no usr/lib/bundle1.o, which ld64 links into a bundle "
            "for Mac OS X ${KESTOVA_MAC_MIN_i386}. Set CMAKE_OSX_SYSROOT to an SDK that has "
            "it.")
    endif()
    set(${var} "${sdk}" PARENT_SCOPE)
endfunction()
