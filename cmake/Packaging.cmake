# The Debian package: `cpack` in a build tree (scripts/package.sh does it for a given service host).
# Its run-time dependencies are read from the binaries by dpkg-shlibdeps, never listed by hand.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PELMORA_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${PELMORA_PRODUCT_NAME}")
set(CPACK_PACKAGE_CONTACT "${PELMORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PELMORA_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "web")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${PELMORA_SERVICE_HOST}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The dictionary is data that no binary links to: checking Spanish needs it, the rest works
# without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-es")
# The first line of the Description field is the summary above; this is the text below it.
# Lines within 80 characters, as Debian's tools show them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "El área de administración de Pelmora, un servicio de reclutamiento en
línea, en ventanas propias: una pantalla de inicio que espera a que el
servicio responda, la revisión de la bandeja de entrada en segundo plano con
notificaciones del sistema, una ventana por conversación con un candidato,
los mensajes sin leer en el icono del lanzador, un menú en español con atajos
y las descargas guardadas en Descargas.")
set(CPACK_PELMORA_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PackageTidy.cmake")

include(CPack)
