cmake_minimum_required(VERSION 3.20)
# Writes the page as one file: the template with the style sheet and both scripts in place of
# its @STYLE@, @MODULE_SCRIPT@ and @PAGE_SCRIPT@ lines, the README's address for @README_URL@,
# the picture's facts (below), and in the page script the bundled sample's bytes, as hex digits, for @SAMPLE_HEX@.
file(READ ${TEMPLATE} page)
# The picture's facts in the page's words, as platform/picture.h has them: @PICTURE_WIDTH@,
# @PICTURE_HEIGHT@, @GRID_COLS@ and @GRID_ROWS@.
file(READ ${PICTURE} picture)
foreach(fact picture_width picture_height grid_cols grid_rows)
  if(NOT picture MATCHES "[ ,]${fact} = ([0-9]+)[;,]")
    message(FATAL_ERROR "${PICTURE} has no ${fact}")
  endif()
  string(TOUPPER ${fact} name)
  string(REPLACE "@${name}@" "${CMAKE_MATCH_1}" page "${page}")
endforeach()
file(READ ${STYLE} style)
file(READ ${MODULE_SCRIPT} module_script)
file(READ ${PAGE_SCRIPT} page_script)
file(READ ${SAMPLE} sample_hex HEX)
string(REPLACE "@SAMPLE_HEX@" "${sample_hex}" page_script "${page_script}")
string(REPLACE "&" "&amp;" readme_url "${README_URL}")
string(REPLACE "\"" "&quot;" readme_url "${readme_url}")
string(REPLACE "<" "&lt;" readme_url "${readme_url}")
string(REPLACE "@README_URL@" "${readme_url}" page "${page}")
# Inside a <script> element the text "</script" would end it early.
string(REPLACE "</script" "<\\/script" module_script "${module_script}")
string(REPLACE "</script" "<\\/script" page_script "${page_script}")
string(REPLACE "@STYLE@" "${style}" page "${page}")
string(REPLACE "@MODULE_SCRIPT@" "${module_script}" page "${page}")
string(REPLACE "@PAGE_SCRIPT@" "${page_script}" page "${page}")
file(WRITE ${OUTPUT}.part "${page}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
