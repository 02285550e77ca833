# The package of the apt source, which packaging/package.cmake makes of the
# source tree apt_source into the folder output: the key that signs the
# release's apt repository, and the next one where the publisher announces
# it, as a keyring that apt reads, and the repository's entry in
# sources.list.d, a conffile, which names the release's address and takes a
# Release only where one of those keys signed it, with the meses package's
# copyright and changelog.  lintian allows a package whose name ends in
# -apt-source to install a file in /etc/apt/sources.list.d.  Its bytes are
# those of the tree, MESES_MAINTAINER and SOURCE_DATE_EPOCH, or without it
# the date of CHANGELOG's latest entry.

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/tools.cmake)
meses_need(dpkg-deb gzip gpg)
set(PROJECT_SOURCE_DIR ${apt_source})
# As tools/release reads it; CHANGELOG's latest entry must be of it.
file(STRINGS ${apt_source}/CMakeLists.txt PROJECT_VERSION REGEX "^ *VERSION [0-9][0-9.]*$" LIMIT_COUNT 1)
string(REGEX REPLACE "^ *VERSION " "" PROJECT_VERSION "${PROJECT_VERSION}")
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/changelog.cmake)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${MESES_CHANGELOG_EPOCH})
endif()
include(${CMAKE_CURRENT_LIST_DIR}/distribution-docs.cmake)

# The address is one value of the .sources, on its line: a blank would make
# it two, and a line end would start a field of its own.
file(READ ${apt_source}/packaging/address address)
string(REGEX REPLACE "\n$" "" address "${address}")
if(NOT address MATCHES "^[A-Za-z][A-Za-z0-9+.-]*:[!-~]+$")
    message(FATAL_ERROR " meses: packaging/address must hold the release's address, one URL such as "
        "https://meses.example/releases on one line, to make the apt source's package")
endif()

# The release key, and the next one where the publisher announces it: a
# machine that trusts both takes the release that the next key signs, which
# brings the version of this package that trusts it alone.
set(keys meses-release-key.asc)
if(EXISTS ${apt_source}/packaging/keys/meses-next-key.asc)
    list(APPEND keys meses-next-key.asc)
endif()
set(work ${output}/_package)
set(stage ${work}/stage)
set(doc ${stage}/usr/share/doc/meses-apt-source)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/gnupg ${stage}/usr/share/keyrings ${stage}/etc/apt/sources.list.d ${doc})
# A gpg home of its own: showing a file's keys and unarmoring it read no
# keyring, and write none of the caller's.
run(${work} chmod 700 gnupg)
set(ENV{GNUPGHOME} ${work}/gnupg)
set(fingerprints)
set(keyrings)
foreach(key IN LISTS keys)
    execute_process(COMMAND ${MESES_TOOL_gpg} --batch --no-options --with-colons --show-keys --
        ${apt_source}/packaging/keys/${key}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE shown
        ERROR_VARIABLE err)
    # The fingerprint is the fpr line after the one pub line, of gpg's records
    # (DETAILS in gnupg's doc).
    string(REGEX MATCHALL "\npub:" primary "\n${shown}")
    list(LENGTH primary primary)
    string(REGEX MATCH "\npub:[^\n]*\nfpr:+([0-9A-F]+):" fingerprint "\n${shown}")
    if(NOT status EQUAL 0 OR NOT primary EQUAL 1 OR NOT fingerprint)
        message(FATAL_ERROR " meses: packaging/keys/${key} must hold one public key, the publisher's, "
            "and gpg finds ${primary} (status ${status}):\n${err}")
    endif()
    list(APPEND fingerprints ${CMAKE_MATCH_1})
    # The key as gpg exports it unarmored, the form of a keyring that apt
    # reads; apt reads a keyring of several keys one after the other.
    run(${work} ${MESES_TOOL_gpg} --batch --no-options --output ${key}.pgp --dearmor --
        ${apt_source}/packaging/keys/${key})
    list(APPEND keyrings ${key}.pgp)
endforeach()
# Named .pgp, not after one program that reads it, as lintian asks and as
# Debian 13's own archive keyring is; apt 2.6 and 3.0 read it so.
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${keyrings}
    WORKING_DIRECTORY ${work}
    RESULT_VARIABLE status
    OUTPUT_FILE ${stage}/usr/share/keyrings/meses-archive-keyring.pgp)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "meses: the keyring of ${keyrings} cannot be written (${status})")
endif()
# A Signed-By of the keyring and the fingerprints takes only a signature by
# one of those keys, whatever else the keyring holds.
list(JOIN fingerprints " " fingerprints)
file(WRITE ${stage}/etc/apt/sources.list.d/meses.sources "\
Types: deb
URIs: ${address}
Suites: meses
Components: main
Signed-By: /usr/share/keyrings/meses-archive-keyring.pgp ${fingerprints}
")
meses_distribution_docs(${doc})
run(${doc} ${MESES_TOOL_gzip} -9n changelog)
run(${stage} find . -type f -exec chmod 644 {} +)

debian_text(description [[
This package gives apt the repository of meses, the program that prints the
names of the months in Portuguese, and the key that signs it: apt installs
meses from there, keeps it up to date, and takes the repository's index only
where that key signed it. Where the publisher replaces the key, a new version
of this package brings the new one.]])
deb(${output}/meses-apt-source_${PROJECT_VERSION}_all.deb ${stage} "\
Package: meses-apt-source
Version: ${PROJECT_VERSION}
Architecture: all
Maintainer: ${MESES_MAINTAINER}
" "\
Section: misc
Priority: optional
Multi-Arch: foreign
Description: apt source and key of the meses packages
${description}
" /etc/apt/sources.list.d/meses.sources)
file(REMOVE_RECURSE ${work})
