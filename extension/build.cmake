# Builds the extension for both browser families from the one source:
#   OUT/chromium/  and OUT/firefox/  folders to load unpacked, and
#   OUT/kelto-chromium.zip, OUT/kelto-firefox.zip  for the stores.
# Usage: cmake -DSOURCE=extension -DOUT=build/extension -P extension/build.cmake
cmake_minimum_required(VERSION 3.25)

# The archives are made from inside each folder: OUT must not be relative.
get_filename_component(OUT ${OUT} ABSOLUTE)

set(files background.js rules.js post_watch.js popup.html popup.js popup.css
    icons/icon-16.png icons/icon-32.png icons/icon-48.png icons/icon-128.png _locales/zh_CN/messages.json)
file(READ ${SOURCE}/manifest.json manifest)

# Firefox runs background scripts (no service worker), knows the extension by
# the id its manifest gives, and has no use for the Chromium key.
set(firefox ${manifest})
string(JSON firefox REMOVE ${firefox} key)
string(JSON firefox SET ${firefox} background "{\"scripts\": [\"rules.js\", \"background.js\"]}")
string(JSON firefox SET ${firefox} browser_specific_settings
       "{\"gecko\": {\"id\": \"kelto-downloader@kelto.io\", \"strict_min_version\": \"115.0\"}}")

foreach(browser chromium firefox)
  set(dir ${OUT}/${browser})
  file(REMOVE_RECURSE ${dir})
  foreach(f ${files})
    get_filename_component(sub ${f} DIRECTORY)
    file(COPY ${SOURCE}/${f} DESTINATION ${dir}/${sub})
  endforeach()
  if(browser STREQUAL "chromium")
    file(WRITE ${dir}/manifest.json "${manifest}")
  else()
    file(WRITE ${dir}/manifest.json "${firefox}\n")
  endif()
  # The stores want the files at the archive's top level.
  file(REMOVE ${OUT}/kelto-${browser}.zip)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}/kelto-${browser}.zip --format=zip -- .
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE zipped)
  if(NOT zipped EQUAL 0)
    message(FATAL_ERROR "zip of the ${browser} extension failed")
  endif()
endforeach()
