# The two secrets the program is built with: the OAuth client secret and the log server's API
# key. Both are empty unless given to the build; the production configuration layer carries them.
#
#   cmake -B build -C secrets.cmake ...   (secrets.cmake: set(ZYQ_OAUTH_CLIENT_SECRET "..." CACHE STRING "")
#                                           and the same for ZYQ_LOG_API_KEY)
#
# They end up in CMakeCache.txt, in one generated source (owner-only) and in the program itself;
# nowhere on a command line (so not in compile_commands.json or the process list) and never in
# the compiler cache.
set(ZYQ_OAUTH_CLIENT_SECRET "" CACHE STRING "OAuth client secret built into the program")
set(ZYQ_LOG_API_KEY "" CACHE STRING "Log server API key built into the program")
mark_as_advanced(ZYQ_OAUTH_CLIENT_SECRET ZYQ_LOG_API_KEY)

# A value must fit in a TOML basic string of the stored layer text as it is: no double quote,
# no backslash, no control character.
function(zyq_check_build_secret name value)
  string(ASCII 34 quote)
  string(ASCII 92 backslash)
  string(ASCII 1 first_control)
  string(ASCII 31 last_control)
  string(ASCII 127 del)
  string(REGEX MATCH "[${quote}${backslash}${first_control}-${last_control}${del}]" bad "${value}")
  if(NOT bad STREQUAL "")
    message(FATAL_ERROR "${name} may hold no double quote, backslash or control character")
  endif()
endfunction()

# zyq_write_build_secrets(<out.cpp> <client secret> <log api key>)
#   Writes the source that defines both values, readable by its owner only.
function(zyq_write_build_secrets out client_secret log_api_key)
  zyq_check_build_secret(ZYQ_OAUTH_CLIENT_SECRET "${client_secret}")
  zyq_check_build_secret(ZYQ_LOG_API_KEY "${log_api_key}")
  set(ZYQ_BUILD_CLIENT_SECRET "${client_secret}")
  set(ZYQ_BUILD_LOG_API_KEY "${log_api_key}")
  configure_file(${PROJECT_SOURCE_DIR}/src/config/build_secrets.cpp.in ${out} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()

# zyq_add_build_secrets(<target> <client secret> <log api key>)
#   A static library holding the two values, compiled without the compiler cache.
function(zyq_add_build_secrets target client_secret log_api_key)
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  zyq_write_build_secrets(${src} "${client_secret}" "${log_api_key}")
  add_library(${target} STATIC ${src})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "" AUTOMOC OFF)
endfunction()
