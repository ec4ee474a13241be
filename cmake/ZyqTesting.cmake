include(GoogleTest)

# Every test runs with a private home and with ZYQ_CONFIG pointing at loopback origins, so
# nothing but 127.0.0.1 is ever contacted and no real user file is touched. The Python helpers
# write no bytecode beside their sources.
set(ZYQ_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${ZYQ_TEST_HOME}/run)
file(CHMOD ${ZYQ_TEST_HOME}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
# The outside commands the program starts that reach the desktop (its browser, notification
# daemon, sound server, compositor) are shadowed first on PATH by files that cannot be run, so a
# test that brings no stand-in of its own gets "missing", never the machine's own. The session
# bus is one that does not exist unless a test starts its own.
set(ZYQ_TEST_OUTSIDE ${CMAKE_BINARY_DIR}/test-outside)
foreach(command xdg-open notify-send paplay kdotool swaymsg hyprctl)
  file(WRITE ${ZYQ_TEST_OUTSIDE}/${command} "#!/nonexistent/interpreter\n")
  file(CHMOD ${ZYQ_TEST_OUTSIDE}/${command} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
# The desktop session's own display and its choices for Qt stay outside as well: a test without
# a display of its own runs offscreen, and one declared with DISPLAY gets a private Xvfb (the
# "--xvfb" line of its file), whatever platform, theme or style the session names. Qt also picks
# a theme from the desktop's name (KDE's asks the session bus and says so on stderr) and a
# platform from the session type where a test leaves QT_QPA_PLATFORM out; scaling changes every
# size and pixel; Qt on X11 joins the session manager; the program's language follows LANGUAGE,
# LC_ALL, LC_MESSAGES and LANG.
set(ZYQ_TEST_ENV
  "DISPLAY=unset:"
  "WAYLAND_DISPLAY=unset:"
  "QT_QPA_PLATFORM=set:offscreen"
  "QT_QPA_PLATFORMTHEME=unset:"
  "QT_STYLE_OVERRIDE=unset:"
  "XDG_CURRENT_DESKTOP=unset:"
  "DESKTOP_SESSION=unset:"
  "KDE_FULL_SESSION=unset:"
  "KDE_SESSION_VERSION=unset:"
  "GNOME_DESKTOP_SESSION_ID=unset:"
  "XDG_SESSION_TYPE=unset:"
  "QT_SCALE_FACTOR=unset:"
  "QT_SCREEN_SCALE_FACTORS=unset:"
  "QT_FONT_DPI=unset:"
  "QT_USE_PHYSICAL_DPI=unset:"
  "SESSION_MANAGER=unset:"
  "LANGUAGE=unset:"
  "LC_ALL=unset:"
  "LC_MESSAGES=unset:"
  "LANG=set:C.UTF-8"
  "PATH=prepend:${ZYQ_TEST_OUTSIDE}"
  "DBUS_SESSION_BUS_ADDRESS=set:unix:path=/nonexistent/bus"
  "HOME=set:${ZYQ_TEST_HOME}"
  "XDG_CONFIG_HOME=set:${ZYQ_TEST_HOME}/.config"
  "XDG_RUNTIME_DIR=set:${ZYQ_TEST_HOME}/run"
  "ZYQ_CONFIG=set:${CMAKE_SOURCE_DIR}/tests/loopback.toml"
  "ZYQ_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}"
  "ZYQ_BINARY_DIR=set:${CMAKE_BINARY_DIR}"
  "NO_COLOR=set:1"
  "PYTHONDONTWRITEBYTECODE=set:1")

# zyq_write_test_env(file [DISPLAY] [VAR=set:value ...])
#   The environment file scripts/run-test reads: ZYQ_TEST_ENV, then the entries given; DISPLAY
#   adds the line that gives the command a private Xvfb display.
function(zyq_write_test_env file)
  cmake_parse_arguments(E "DISPLAY" "" "" ${ARGN})
  set(lines ${ZYQ_TEST_ENV} ${E_UNPARSED_ARGUMENTS})
  if(E_DISPLAY)
    list(APPEND lines --xvfb)
  endif()
  string(REPLACE ";" "\n" text "${lines}")
  file(WRITE ${file} "${text}\n")
endfunction()

# zyq_add_test(name SOURCES ... [LIBS ...] [DISPLAY] [GUI] [TIMEOUT s] [ENV VAR=set:value ...])
#   DISPLAY: run (and list) the binary under a private Xvfb display; without it, offscreen.
#   ENV: entries "VAR=set:value" (or "VAR=unset:", "VAR=prepend:dir") for this test binary.
#   GUI: the test main builds a QApplication instead of a QCoreApplication.
function(zyq_add_test name)
  cmake_parse_arguments(T "DISPLAY;GUI" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE zyq_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE zyq_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} zyq_capture_helper_of_build)
  # The environment travels in a file read by the test launcher: list-valued test
  # properties do not survive gtest discovery intact.
  set(env_file ${CMAKE_BINARY_DIR}/test-env/${name}.env)
  set(xvfb)
  if(T_DISPLAY)
    set(xvfb DISPLAY)
  endif()
  zyq_write_test_env(${env_file} ${xvfb} ${T_ENV})
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/run-test;${env_file}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# zyq_add_benchmark(name SOURCES ... [LIBS ...] [DISPLAY])
#   DISPLAY: the smoke run gets a private Xvfb display.
function(zyq_add_benchmark name)
  cmake_parse_arguments(B "DISPLAY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main zyq_capture_helper_of_build)
  # Run once, briefly, so a broken benchmark fails CI; the figures come from full runs.
  set(env_file ${CMAKE_BINARY_DIR}/test-env/${name}.env)
  set(xvfb)
  if(B_DISPLAY)
    set(xvfb DISPLAY)
  endif()
  zyq_write_test_env(${env_file} ${xvfb})
  add_test(NAME ${name}.smoke
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-test ${env_file} $<TARGET_FILE:${name}> --benchmark_min_time=0.01)
  # A smoke run of a whole-program benchmark takes a minute on a quiet machine: the limit leaves
  # room for a machine several times busier.
  set_tests_properties(${name}.smoke PROPERTIES TIMEOUT 900)
endfunction()
