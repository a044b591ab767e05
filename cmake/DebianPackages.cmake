# find_package and find_program for what the build requires, failing with
# the Debian package to install when it is missing, e.g.
#   quorvane_require_package(libgtest-dev GTest)
#   quorvane_require_package(qt6-base-dev Qt6 6.4 COMPONENTS Widgets)
#   quorvane_require_program(librsvg2-bin RSVG_CONVERT rsvg-convert)

macro(quorvane_require_package debian_package name)
  find_package(${name} ${ARGN} QUIET)
  if(NOT ${name}_FOUND)
    string(REPLACE ";" " " quorvane_wanted "${name};${ARGN}")
    message(FATAL_ERROR
      "${quorvane_wanted} was not found: install the Debian package ${debian_package} "
      "(apt-get install ${debian_package}), or elsewhere point CMAKE_PREFIX_PATH at ${name}.")
  endif()
endmacro()

function(quorvane_require_program debian_package variable program)
  find_program(${variable} ${program})
  if(NOT ${variable})
    message(FATAL_ERROR
      "The program ${program} was not found: install the Debian package ${debian_package} "
      "(apt-get install ${debian_package}).")
  endif()
endfunction()
