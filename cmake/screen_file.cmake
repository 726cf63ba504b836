# Where the installed screen file lives. The door reads sl-scr.1 in its
# program directory; a sysop's edited copy must outlive the next install, so
# where the tree has a configuration directory the file is kept there and the
# program directory holds a symlink to it.
#
# The configuration directory is SLANGOR_SYSCONFDIR when it is given (an
# absolute path, or one relative to the prefix); otherwise /etc for the
# prefix /usr, as GNUInstallDirs has it and as the Debian package is
# installed; otherwise there is none and the file stays beside the program,
# where the next install replaces it.

# Sets <out> to the screen file's full path in the configuration directory,
# or to "" when the tree has none.
function(slangor_screen_config_file out prefix sysconfdir)
  string(REGEX REPLACE "(.)/+$" "\\1" prefix "${prefix}")
  if(sysconfdir STREQUAL "")
    if(prefix STREQUAL "/usr")
      set(sysconfdir /etc)
    else()
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
  elseif(NOT IS_ABSOLUTE "${sysconfdir}")
    set(sysconfdir "${prefix}/${sysconfdir}")
  endif()
  cmake_path(SET file NORMALIZE "${sysconfdir}/slangor/sl-scr.1")
  set(${out} "${file}" PARENT_SCOPE)
endfunction()
