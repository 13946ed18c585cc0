# The core's includes, checked before it is compiled: each file of FILES may include only
#   - a header of the C++ standard library, by its C++ name (<cstdio>, never <stdio.h>, which
#     brings the system's own declarations with it), and
#   - by its name in quotes, one of the headers of ALLOWED (the core's own, services.h and
#     picture.h), and services.h the platform's input_byte through RUVEL_INPUT_BYTE.
# Anything else fails the build, naming the file, the line and the header: the core's include
# folder stops the project's other headers, and this the system's (a quoted name is looked for
# among the system headers too). Writes STAMP when every file passes.
#
#   cmake -DFILES="a.cpp|b.h" -DALLOWED="platform/services.h|..." -DSTAMP=path -P core_includes.cmake
# (lists with "|" between their items, which a build's command line keeps as they are).
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "|" ";" ALLOWED "${ALLOWED}")
cmake_minimum_required(VERSION 3.20)
set(standard_headers
  # The C++ library's own (C++20).
  algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
  condition_variable coroutine deque exception execution filesystem format forward_list fstream
  functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits
  list locale map memory memory_resource mutex new numbers numeric optional ostream queue random
  ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream
  stack stdexcept stop_token streambuf string string_view strstream syncstream system_error
  thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray
  variant vector version
  # The C library's, as C++ has them.
  cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
  cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype)

set(refused "")
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
      if(NOT CMAKE_MATCH_1 IN_LIST standard_headers)
        string(APPEND refused "\n  ${file}: <${CMAKE_MATCH_1}> is not of the C++ standard library")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      if(NOT CMAKE_MATCH_1 IN_LIST ALLOWED)
        string(APPEND refused "\n  ${file}: \"${CMAKE_MATCH_1}\" is neither the core's nor services.h or picture.h")
      endif()
    elseif(NOT (file MATCHES "platform/services\\.h$" AND
                line MATCHES "^[ \t]*#[ \t]*include[ \t]+RUVEL_INPUT_BYTE[ \t]*(//.*)?$"))
      string(STRIP "${line}" line)
      string(APPEND refused "\n  ${file}: ${line}: not an include the core may make")
    endif()
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR "The core includes only the C++ standard library, platform/services.h and "
                      "platform/picture.h; what knows the system belongs in platform/:${refused}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
