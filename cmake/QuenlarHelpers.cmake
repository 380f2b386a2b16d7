# Small helpers shared by the plug-in, the tests, the tools and the benchmarks.

# Warnings for our own code only: JUCE's module sources are compiled inside the same targets and
# keep their own flags.
# -Wno-psabi: the compilers note that passing wide vectors by value depends on the instruction
# set the code is built for. The vector helpers are inlined templates, and no wide vector is
# passed between code built for different instruction sets (the block loop includes its own
# copy of the vector math into each instruction set's namespace).
set(QUENLAR_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
    -Woverloaded-virtual -Wcast-align -Wunreachable-code -Wzero-as-null-pointer-constant
    -Wno-psabi)

function(quenlar_add_own_sources target)
    target_sources(${target} PRIVATE ${ARGN})
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${QUENLAR_WARNING_FLAGS}")
endfunction()

# JUCE links its modules privately into a static target. Programs that link such a target
# include the same module headers, so they need the target's include paths too; the module
# definitions already travel with JUCE's plug-in target, `with_definitions` adds them for our
# own static JUCE libraries.
function(quenlar_export_juce_includes target)
    target_include_directories(${target} INTERFACE
        "$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>>")
    if("with_definitions" IN_LIST ARGN)
        target_compile_definitions(${target} INTERFACE
            "$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>>")
    endif()
endfunction()

# A second build of the JUCE modules with VST3 and LV2 hosting switched on, for the programs
# that load the built plug-in (and its peers) the way a host does. It is kept apart from the
# plug-in's own JUCE build so that the shipped module carries no hosting code.
function(quenlar_add_host_support target)
    add_library(${target} STATIC)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(${target}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_audio_processors
            juce::juce_audio_formats
        PUBLIC
            juce::juce_recommended_config_flags)
    target_compile_definitions(${target} PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=1) # for MessageManager::runDispatchLoopUntil

    quenlar_export_juce_includes(${target} with_definitions)

    # LV2 hosting calls through function pointers whose types differ from the functions' in
    # ways C allows and clang's function check, compiling the code as C++ here, stops at: the
    # LV2 libraries JUCE bundles (serd, sord, lilv) hand their callbacks over with void* for the
    # library's own struct, and JUCE's LV2 host looks the plug-in's UI entry point up without
    # the const of its result. The check stays on for everything else, the plug-in included
    # (these sources are also the plug-in's, hence the target test).
    if(QUENLAR_SANITIZERS MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        get_target_property(modules_dir juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
        set_source_files_properties("${modules_dir}/juce_audio_processors/juce_audio_processors_lv2_libs.cpp"
                                    "${modules_dir}/juce_audio_processors/juce_audio_processors.cpp"
                                    TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS
                                        "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,${target}>:-fno-sanitize=function>")
    endif()

    # Debian's JUCE package leaves the image and FLAC codecs out of its sources and expects the
    # system's libraries; a JUCE source tree carries its own copies.
    if(NOT QUENLAR_JUCE_SOURCE_DIR)
        # JUCE adds its image libraries only to its own app and plug-in targets.
        target_link_libraries(${target} PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
        find_package(PkgConfig REQUIRED)
        pkg_check_modules(QUENLAR_FLAC REQUIRED IMPORTED_TARGET flac)
        target_link_libraries(${target} PUBLIC PkgConfig::QUENLAR_FLAC)
    endif()
endfunction()
