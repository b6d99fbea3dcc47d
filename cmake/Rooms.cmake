# The core links nothing of what sits above it: checked when the build is configured, so that a
# dependency pointing the wrong way fails at once rather than in a review. (The includes are
# checked by tests/rooms.)
include_guard(GLOBAL)

# Everything `target` links, directly or through the libraries it links.
function(tarv_linked_closure target out)
    set(seen "")
    set(queue ${target})
    while(queue)
        list(POP_FRONT queue current)
        if(NOT TARGET ${current} OR current IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${current})
        get_target_property(direct ${current} INTERFACE_LINK_LIBRARIES)
        if(direct)
            list(APPEND queue ${direct})
        endif()
    endwhile()
    list(REMOVE_ITEM seen ${target})
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# tarv_forbid_links(TARGET t FORBIDDEN a b ...): fails the configuration when t links any of them.
function(tarv_forbid_links)
    cmake_parse_arguments(ARG "" "TARGET" "FORBIDDEN" ${ARGN})
    tarv_linked_closure(${ARG_TARGET} linked)
    foreach(forbidden ${ARG_FORBIDDEN})
        if(forbidden IN_LIST linked)
            message(FATAL_ERROR "${ARG_TARGET} links ${forbidden}, which sits above it")
        endif()
    endforeach()
endfunction()
