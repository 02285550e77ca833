#!/bin/sh
# The list that meses prints, from a shell script, for bench/run to compare.
printf '%s\n' 'Valor ilegal para numero de mes' janeiro fevereiro marco abril maio junho \
    julho agosto setembro outubro novembro dezembro
