# TEMPORARY stand-in until the packaging branch's rule is merged.
set(value "$ENV{MESES_MAINTAINER}")
string(ASCII 1 first_control)
string(ASCII 31 last_control)
string(ASCII 127 delete)
if(NOT value MATCHES "^[^<>]*[^<> ] <[^<> ]+@[^<> ]+>$"
        OR value MATCHES "[]\\;${first_control}-${last_control}${delete}]")
    message(FATAL_ERROR "meses: MESES_MAINTAINER is \"${value}\"; "
        "it must be a name and an address on one line, with no \"]\", \"\\\", \";\" nor control character, "
        "as in \"Ana Lima <ana@example.org>\"")
endif()
