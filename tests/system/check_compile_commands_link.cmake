# SPDX-License-Identifier: MIT
# The repository root's compile_commands.json: the build that owns it (OWNER ON)
# finds it linked to its own database; any other build finds that configuring
# it left the link alone, so either build's tests pass whichever was configured last.
# cmake -DLINK=root/compile_commands.json -DDATABASE=build/compile_commands.json -DOWNER=ON|OFF -P ...
file(REAL_PATH ${DATABASE} database)
set(target "")
if(EXISTS ${LINK})
    file(REAL_PATH ${LINK} target)
endif()
if(OWNER)
    if(NOT IS_SYMLINK ${LINK} OR NOT target STREQUAL database)
        message(FATAL_ERROR "${LINK} is not a link to ${database} (it leads to '${target}')")
    endif()
elseif(target STREQUAL database)
    message(FATAL_ERROR "configuring this build re-pointed ${LINK} to its ${database}")
endif()
