# shellcheck shell=sh
# Sourced by the shell tests that drive dialogs with xdotool.
#
# find_window PATTERN [SECONDS [FIELD]]: prints the id of the first visible
# window whose title (FIELD "name", the default) or class (FIELD "class")
# matches PATTERN (a regular expression) and returns 0, or returns 1 after
# SECONDS (default 10) without one. The search is repeated, since it can
# fail while other windows go away.
find_window() {
  _fw_tries=$(( ${2:-10} * 10 ))
  while [ "$_fw_tries" -gt 0 ]; do
    _fw_id=$(xdotool search --onlyvisible "--${3:-name}" "$1" 2>/dev/null | head -n 1)
    if [ -n "$_fw_id" ]; then
      echo "$_fw_id"
      return 0
    fi
    _fw_tries=$((_fw_tries - 1))
    sleep 0.1
  done
  return 1
}
