# A Windows program's resources: its icon, its application manifest and its version resource
# (packaging/windows/program.rc.in and program.manifest.in), made for `target` with the icon of
# `icon_id` (icons/) and the Russian `description` that Explorer shows.
set(QOR_MANUFACTURER XU)  # the installer's Manufacturer too (packaging/windows/QorSerialCfg.wxs)

function(qor_windows_resources target icon_id description)
  set(QOR_RC_NAME ${target})
  set(QOR_RC_DESCRIPTION "${description}")
  set(QOR_RC_ICON ${QOR_ICON_ICO_${icon_id}})
  string(SUBSTRING "${QOR_RELEASE_DATE}" 0 4 QOR_RC_YEAR)
  # FILEVERSION takes four numbers: 1.2.3 is 1,2,3,0.
  string(REGEX MATCHALL "[0-9]+" numbers "${QOR_VERSION}")
  list(APPEND numbers 0 0 0 0)
  list(SUBLIST numbers 0 4 numbers)
  list(JOIN numbers "," QOR_RC_VERSION_COMMAS)
  list(JOIN numbers "." QOR_RC_VERSION_DOTS)
  set(dir ${CMAKE_BINARY_DIR}/resources)
  set(QOR_RC_MANIFEST ${dir}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in ${QOR_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS "${QOR_RC_MANIFEST};${QOR_RC_ICON}")
  add_dependencies(${target} windows_icons)
endfunction()
