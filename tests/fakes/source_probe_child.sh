#!/bin/sh
# Stands in for the program's --source-probe child; the path's name says how it answers:
# "slow-fail" waits a second and fails, "hang" never answers, "exit<N>" ends with N (3 with an
# error text), a path on a hung share is read and blocks there, anything else is readable.
[ "$1" = "--source-probe" ] || exit 9
case "$2" in
  *hung-share*) head -c 1024 "$2" > /dev/null; exit 3 ;;
  *slow-fail*) sleep 1; exit 1 ;;
  *hang*) exec sleep 30 ;;
  *exit1*) exit 1 ;;
  *exit2*) exit 2 ;;
  *exit3*) echo "Eingabe-/Ausgabefehler beim Lesen" >&2; exit 3 ;;
  *exit7*) exit 7 ;;
esac
exit 0
