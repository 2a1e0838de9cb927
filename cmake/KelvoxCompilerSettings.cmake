# Warnings, -Werror and sanitizers for every target of the project.
option(KELVOX_WERROR "Treat compiler warnings as errors" OFF)
set(KELVOX_SANITIZE "" CACHE STRING
    "Sanitizers to build with, separated by commas (address,undefined or thread)")

add_compile_options(-Wall -Wextra)
if(KELVOX_WERROR)
    add_compile_options(-Werror)
endif()

if(KELVOX_SANITIZE)
    # Line tables (-g1) are all the sanitizers' reports need for file:line
    # stack traces; full debug info would only make the build slower.
    add_compile_options(-fsanitize=${KELVOX_SANITIZE} -fno-omit-frame-pointer -g1)
    add_link_options(-fsanitize=${KELVOX_SANITIZE})
    if(KELVOX_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

# Qt conventions: explicit string conversions, no keywords for signals.
add_compile_definitions(QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER
                        QT_NO_FOREACH)
