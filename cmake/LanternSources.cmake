# Every .cpp under a folder belongs to the target that owns the folder; new
# files are picked up when the build is configured again (CONFIGURE_DEPENDS).
function(lantern_glob_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
