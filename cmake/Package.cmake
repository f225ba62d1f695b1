# The Debian package (cpack -G DEB in the build tree, after the build): the
# installed layout under /usr. The Depends are what dpkg-shlibdeps finds for
# the program, its App library and the bundled engines, and the Debian
# packages the program runs or reads at run time (the spell checker and its
# dictionaries, ffmpeg for files, xclip for the clipboard, the icon and text
# fonts, the sound theme and its PulseAudio player).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VENDOR "Varnel")
set(CPACK_PACKAGE_CONTACT "${VARNEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dictation into any window, recognised on this computer")
set(CPACK_PACKAGE_DESCRIPTION "Varnel types what you say into the window you were typing in: hold or press a\n\
hotkey, speak, and the recognised text is pasted at the cursor. All speech\n\
recognition runs on this computer. It also transcribes meetings and audio or\n\
video files and keeps an encrypted, searchable history.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME varnel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "hunspell, hunspell-en-us, hunspell-ru, ffmpeg, xclip, fonts-dejavu-core, fonts-material-design-icons-iconfont, libcanberra-pulse, sound-theme-freedesktop")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, xdg-utils, pciutils")
include(CPack)
