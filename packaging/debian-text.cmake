# debian_text(VAR TEXT): sets VAR to TEXT as the lines that follow the first
# of a field in a Debian control or copyright file: each line indented by one
# space, and an empty line written " .".

function(debian_text var text)
    string(STRIP "${text}" text)
    string(REPLACE "\n\n" "\n.\n" text "${text}")
    string(REPLACE "\n" "\n " text " ${text}")
    set(${var} "${text}" PARENT_SCOPE)
endfunction()
