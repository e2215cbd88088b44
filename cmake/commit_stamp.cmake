# cmake -DSOURCE=DIR -DOUT=FILE -P commit_stamp.cmake
# Writes the source tree's commit and its time into FILE, only when they
# changed, so that what carries them (the page's build-info.json, the
# package's dates) is rebuilt after a commit and only then.
execute_process(COMMAND git -C "${SOURCE}" log -1 --format=%H%n%ct
  OUTPUT_VARIABLE commit RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  set(commit "none\n")
endif()
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL commit)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${commit}")
