# The release of meses: what it holds, how it is made, written down and
# checked.  tools/release is the one command in front of it.
