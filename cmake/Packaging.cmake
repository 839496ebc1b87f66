# The packaged build, the install layout and the Debian package.
#
# With TUNNELYARD_PACKAGE_RESOURCES set, the build makes package/Tunnelyard_Manager: the application
# with the folder's kubevpn executable and two kubeconfig files inside it, signed when
# TUNNELYARD_SIGNING_KEY names a secret key file. The install puts the executable in a folder of its
# own (the self-update writes beside it), a `tunnelyard` command, a desktop entry and the icon.
include(GNUInstallDirs)

set(TUNNELYARD_PACKAGE_RESOURCES "" CACHE PATH
    "Folder whose kubevpn executable, config_test02 and config_test03 the packaged build carries; empty builds none")
set(TUNNELYARD_SIGNING_KEY "" CACHE FILEPATH "Secret key file that signs the packaged build; empty leaves it unsigned")
set(TUNNELYARD_BUILD_NUMBER "1" CACHE STRING "Build number that the signature of the packaged build carries")

set(tunnelyard_install_name "Tunnelyard_Manager${CMAKE_EXECUTABLE_SUFFIX}")
if(WIN32)
    set(tunnelyard_tool_name kubevpn.exe)
    set(tunnelyard_platform windows)
else()
    set(tunnelyard_tool_name kubevpn_linux)
    set(tunnelyard_platform linux)
endif()

if(TUNNELYARD_PACKAGE_RESOURCES)
    set(resources ${TUNNELYARD_PACKAGE_RESOURCES}/${tunnelyard_tool_name}
        ${TUNNELYARD_PACKAGE_RESOURCES}/config_test02 ${TUNNELYARD_PACKAGE_RESOURCES}/config_test03)
    set(bundled ${CMAKE_BINARY_DIR}/package/bundled/${tunnelyard_install_name})
    set(packaged ${CMAKE_BINARY_DIR}/package/${tunnelyard_install_name})
    add_custom_command(OUTPUT ${bundled}
        COMMAND tunnelyard-bundle $<TARGET_FILE:tunnelyard> ${TUNNELYARD_PACKAGE_RESOURCES}
                ${tunnelyard_tool_name} ${bundled}
        DEPENDS tunnelyard tunnelyard-bundle ${resources}
        COMMENT "Putting the packaged resources inside the application")
    if(TUNNELYARD_SIGNING_KEY)
        add_custom_command(OUTPUT ${packaged}
            COMMAND tunnelyard-sign sign ${TUNNELYARD_SIGNING_KEY} ${TUNNELYARD_BUILD_NUMBER}
                    ${tunnelyard_platform} ${bundled} ${packaged}
            DEPENDS ${bundled} tunnelyard-sign ${TUNNELYARD_SIGNING_KEY}
            COMMENT "Signing the packaged build")
    else()
        add_custom_command(OUTPUT ${packaged}
            COMMAND ${CMAKE_COMMAND} -E copy ${bundled} ${packaged}
            DEPENDS ${bundled})
    endif()
    add_custom_target(tunnelyard_packaged ALL DEPENDS ${packaged})
    install(PROGRAMS ${packaged} DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tunnelyard)
else()
    install(PROGRAMS $<TARGET_FILE:tunnelyard> DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tunnelyard
            RENAME ${tunnelyard_install_name})
endif()

# The `tunnelyard` command, a relative link to the executable in its folder.
cmake_path(RELATIVE_PATH CMAKE_INSTALL_LIBEXECDIR BASE_DIRECTORY ${CMAKE_INSTALL_BINDIR} OUTPUT_VARIABLE link_base)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
file(CREATE_LINK ${link_base}/tunnelyard/${tunnelyard_install_name} ${CMAKE_BINARY_DIR}/package/tunnelyard SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package/tunnelyard DESTINATION ${CMAKE_INSTALL_BINDIR})

set(icons ${CMAKE_BINARY_DIR}/package/icons)
add_custom_command(OUTPUT ${icons}/scalable/apps/tunnelyard.svg
    COMMAND tunnelyard-icon ${icons}
    DEPENDS tunnelyard-icon
    COMMENT "Drawing the icon")
add_custom_target(tunnelyard_icons ALL DEPENDS ${icons}/scalable/apps/tunnelyard.svg)
install(DIRECTORY ${icons}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES app/tunnelyard.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tunnelyard)
set(CPACK_PACKAGE_VENDOR "Tunnelyard")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Connects a workstation to the test02 and test03 Kubernetes test environments")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tunnelyard developers <tunnelyard@users.noreply.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6network6 (>= 6.4), libsodium23, fonts-noto-cjk | fonts-wqy-microhei | fonts-arphic-uming")
# Qt's own dialog texts in Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
include(CPack)
