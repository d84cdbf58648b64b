# Copies the vitrelle:mirror module (-DMODULE=...) into the user's GEGL
# plug-in folder, read from the environment as it runs:
# $XDG_DATA_HOME/gegl-0.4/plug-ins, or ~/.local/share/gegl-0.4/plug-ins.
if(NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
  set(data "$ENV{XDG_DATA_HOME}")
elseif(NOT "$ENV{HOME}" STREQUAL "")
  set(data "$ENV{HOME}/.local/share")
else()
  message(FATAL_ERROR "neither XDG_DATA_HOME nor HOME is set: no user folder to install into")
endif()
file(INSTALL "${MODULE}" DESTINATION "${data}/gegl-0.4/plug-ins")
