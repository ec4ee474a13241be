# Sourced by scripts/run and scripts/try: the steps they take before the program starts, and
# what a signal in that time ends.
# Until the program runs, what the steps before it print goes through a relay that drops what
# can no longer be written: a reader of the output that goes meanwhile (`| head`) then costs only
# the rest of that output, not the build and the program's start. (Ctrl+C ends a `| tee` too,
# but it reaches this script and the step alike, and ends them.) Each of the standard output
# and error that is a terminal goes to the command as it is (the build's progress line, the
# compiler's colours); only the other goes through the relay.
relay() (
  # A signal that ends a step (from end_children, or Ctrl+C to the whole group) leaves it reading
  # until the step's processes have all closed their output: ninja writes a status line or more
  # before it ends its compiler jobs, and with no reader that line's SIGPIPE would end it first and
  # leave them compiling.
  trap '' PIPE HUP INT TERM
  cat 2>/dev/null || true
  exec cat >/dev/null
)
relayed() {
  if [ -t 1 ] && [ -t 2 ]; then
    "$@"
  elif [ -t 1 ]; then
    "$@" 2> >(relay >&2)
  elif [ -t 2 ]; then
    "$@" > >(relay)
  else
    "$@" > >(relay) 2> >(relay >&2)
  fi
}
# Each step before the program runs in the background, so that a signal's trap runs at once: the
# shell holds a trap back while a command runs in the foreground. It keeps the script's input.
step() {
  relayed "$@" <&0 &
  wait "$!"
}
# Before the program runs, a signal ends what the script has started, and what that started in
# turn, with the same signal, as Ctrl+C does: a signal sent to the script alone reaches none of
# them, and cmake --build passes none on to ninja, which would go on compiling and linking into
# build/. All are found first, as a child whose parent has ended is no longer found under it;
# the script waits until none runs, and what still runs 10 s after the signal gets SIGKILL. The
# 10 s are the clock's: on a busy machine every sleep of the wait lasts longer than it says. Each
# is known by its pid and its start time, as the pid of one that has ended may go to another
# process, which is then left alone.
end_children() {
  local -A children=() started=()
  local stat pid i now deadline
  local -a fields family more live
  read -r now _ </proc/uptime
  deadline=$((10#${now/./} + 1000))
  for stat in /proc/[0-9]*/stat; do
    pid=${stat#/proc/}
    pid=${pid%/stat}
    stat_fields "$pid" || continue
    children[${fields[1]}]+=" $pid"
    started[$pid]=${fields[19]}
  done
  read -ra family <<<"${children[$$]:-}"
  for ((i = 0; i < ${#family[@]}; i++)); do
    read -ra more <<<"${children[${family[i]}]:-}"
    family+=("${more[@]}")
  done
  running "${family[@]}" || return 0
  kill -s "$1" "${live[@]}" 2>/dev/null || true
  while running "${family[@]}"; do
    read -r now _ </proc/uptime
    if ((10#${now/./} >= deadline)); then
      kill -s KILL "${live[@]}" 2>/dev/null || true
      return 0
    fi
    sleep 0.05
  done
}
# The fields of /proc/PID/stat from the state on, into `fields` (the start time is fields[19]).
# They follow the command's name, which may hold spaces, parentheses and line breaks: the whole
# file is read, and the name ends at its last ')'.
stat_fields() {
  local line=""
  { read -rd '' line <"/proc/$1/stat" || [ -n "$line" ]; } 2>/dev/null || return 1
  # Numbers and a state letter: no word to expand into file names.
  # shellcheck disable=SC2206
  fields=(${line##*)})
  [ "${#fields[@]}" -gt 19 ]
}
# Which of the processes found still run, into `live`, and whether any does. One that has ended
# waits as a zombie until reaped; once reaped, its pid may be another process's.
running() {
  local pid
  live=()
  for pid; do
    stat_fields "$pid" || continue
    if [ "${fields[0]}" != Z ] && [ "${fields[19]}" = "${started[$pid]:-}" ]; then live+=("$pid"); fi
  done
  [ "${#live[@]}" -gt 0 ]
}
