# Fails when a source under SRC_DIR keys a QHash, QMultiHash or QSet by QUuid, naming each
# place. Qt's hash of a QUuid folds the id's words into one before it mixes in the seed, so
# ids made to fold alike (a stored file's, a backup's, a peer's) share one place under every
# seed and each look-up walks all of them; such tables are keyed by UuidKey
# (platform/uuid_key.h), which hashes every byte with the seed.
#   cmake -DSRC_DIR=<src> -P check_id_tables.cmake
file(GLOB_RECURSE sources RELATIVE ${SRC_DIR} ${SRC_DIR}/*.h ${SRC_DIR}/*.cpp)
set(violations "")
foreach(source IN LISTS sources)
    file(STRINGS ${SRC_DIR}/${source} lines REGEX "Q(Multi)?(Hash|Set)< *QUuid *[,>]")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        string(APPEND violations "src/${source}: ${line} (a table keyed by QUuid: key it by UuidKey)\n")
    endforeach()
endforeach()
if(violations)
    message(FATAL_ERROR "tables that a crowd of ids can pile up in:\n${violations}")
endif()
