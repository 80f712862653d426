# Checks that every include between the source folders points downward:
# common, widgets and parse at the bottom, then download, sources, ui and app.
# Run as: cmake -DSOURCE_DIR=<src> -P layers.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed_common common)
set(allowed_widgets widgets common)
set(allowed_parse parse common)
set(allowed_download download parse widgets common)
set(allowed_sources sources download parse widgets common)
set(allowed_ui ui sources download parse widgets common)
set(allowed_app app ui sources download parse widgets common)

set(failures "")
foreach(folder common widgets parse download sources ui app)
  file(GLOB sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source ${sources})
    file(STRINGS "${source}" includes REGEX "^#include \"[a-z]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" target "${line}")
      if(NOT target IN_LIST allowed_${folder})
        string(APPEND failures "${source}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes that point upward:\n${failures}")
endif()
