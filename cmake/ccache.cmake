# Compiles through ccache when it is installed, so that rebuilding a source
# already compiled with the same flags, in this build directory or another,
# is a cache hit. VENNICK_DAT_CCACHE=OFF turns it off; a launcher of your own
# (CMAKE_CXX_COMPILER_LAUNCHER) is kept, unless it is ccache itself, which
# gets the settings below.
#
# ccache caches a compilation that uses a precompiled header only with this
# sloppiness: it cannot see __TIME__ or a #define through the header, and a
# header generated during the build is newer than the compilation start.
#
# Paths under the source tree are hashed relative to the build directory
# (CCACHE_BASEDIR), and the build directory itself is left out of the hash
# (CCACHE_NOHASHDIR; debug information then names the directory that first
# compiled the object, while its source paths stay right relative to the
# tree). So two build directories at the same depth, in this clone or in
# another, share every object compiled source by source with the same flags:
# build/dev in two clones, say. A unity source is generated in the build
# directory and names the sources by absolute path, and ccache hashes the
# path of the file it compiles: its object is shared by build directories of
# one clone at the same depth that place the target alike (build/test and
# the wheel's build/python-wheel-cmake), not across clones, nor with a build
# that adds this project by add_subdirectory.
option(VENNICK_DAT_CCACHE "Compile through ccache when it is installed" ON)

function(vennick_dat_use_ccache)
  if(NOT VENNICK_DAT_CCACHE)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(GET CMAKE_CXX_COMPILER_LAUNCHER 0 launcher)
    get_filename_component(launcher_name "${launcher}" NAME)
    if(NOT launcher_name STREQUAL "ccache")
      return()
    endif()
    set(ccache "${launcher}")
  else()
    find_program(VENNICK_DAT_CCACHE_PROGRAM ccache)
    if(NOT VENNICK_DAT_CCACHE_PROGRAM)
      return()
    endif()
    set(ccache "${VENNICK_DAT_CCACHE_PROGRAM}")
  endif()
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1 "${ccache}"
      PARENT_SCOPE)
endfunction()

vennick_dat_use_ccache()
