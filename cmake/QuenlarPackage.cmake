# The Debian package: the same install as `cmake --install` under /usr, made by CPack's DEB
# generator (scripts/package.sh). Its dependencies are worked out from the binaries by
# dpkg-shlibdeps.

# Manual pages for the two programs, made from their own --help by help2man and compressed as
# Debian keeps them. Built with everything else when help2man is there (scripts/install-deps.sh
# installs it); the install takes them when they were made.
find_program(QUENLAR_HELP2MAN help2man)
set(quenlar_man_dir "${PROJECT_BINARY_DIR}/man")
set(quenlar_man_pages)
if(QUENLAR_HELP2MAN AND TARGET quenlar-render AND TARGET quenlar-info)
    foreach(program quenlar-render quenlar-info)
        if(program STREQUAL "quenlar-render")
            set(summary "render audio files through the Quenlar vocal compressor")
        else()
            set(summary "show what a host sees of the Quenlar vocal compressor")
        endif()
        set(page "${quenlar_man_dir}/${program}.1.gz")
        add_custom_command(OUTPUT "${page}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${quenlar_man_dir}"
            COMMAND sh -c "\"$0\" --no-info --no-discard-stderr --version-string=\"$1\" --name=\"$2\" \"$3\" | gzip -9n > \"$4\""
                    "${QUENLAR_HELP2MAN}" "${PROJECT_VERSION}" "${summary}" "$<TARGET_FILE:${program}>" "${page}"
            DEPENDS ${program}
            VERBATIM)
        list(APPEND quenlar_man_pages "${page}")
    endforeach()
    add_custom_target(quenlar_man_pages ALL DEPENDS ${quenlar_man_pages})
    install(FILES ${quenlar_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT programs OPTIONAL)
endif()

# The copyright file in Debian's machine-readable form, and the changelog Debian wants beside it
# (named as a native package's, whose version has no Debian revision).
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/quenlar"
        COMPONENT programs)
set(quenlar_changelog "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
string(TIMESTAMP quenlar_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${PROJECT_BINARY_DIR}/packaging/changelog"
     "quenlar (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}: the VST3 and LV2 plug-ins, quenlar-render and quenlar-info.\n\n"
     " -- ${QUENLAR_VENDOR_NAME} <${QUENLAR_VENDOR_EMAIL}>  ${quenlar_changelog_date}\n")
add_custom_command(OUTPUT "${quenlar_changelog}"
    COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" "${PROJECT_BINARY_DIR}/packaging/changelog" "${quenlar_changelog}"
    DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog"
    VERBATIM)
add_custom_target(quenlar_changelog ALL DEPENDS "${quenlar_changelog}")
install(FILES "${quenlar_changelog}" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/quenlar" COMPONENT programs
        OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenlar)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${QUENLAR_VENDOR_NAME}")
set(CPACK_PACKAGE_CONTACT "${QUENLAR_VENDOR_NAME} <${QUENLAR_VENDOR_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lead vocal compressor plug-in (VST3 and LV2)")
set(CPACK_PACKAGE_DESCRIPTION
"Quenlar is a compressor for lead vocals with three controls, Threshold,
Gain and Air: a compressor whose detector listens through a fixed vocal
equaliser, make-up gain that mirrors the threshold, an 8 kHz air shelf,
a peak limiter with 0.5 ms of lookahead (reported to the host as
latency) and the output gain. Mono and stereo tracks are supported.

The package holds the VST3 plug-in (/usr/lib/vst3/Quenlar.vst3), the LV2
plug-in (/usr/lib/lv2/Quenlar.lv2), quenlar-render, which puts WAV, AIFF
and FLAC files through the plug-in without a DAW, and quenlar-info,
which shows what a host sees of it.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUENLAR_VENDOR_URL}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # quenlar_1.3.5_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package with everything that is installed.
set(CPACK_COMPONENTS_ALL plugins programs)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)
