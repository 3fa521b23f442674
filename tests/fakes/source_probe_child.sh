#!/bin/sh
# Stands in for the program's --source-probe child; the path's name says how it answers:
# "slow-fail" waits a second and fails, "hang" never answers, "exit<N>" ends with N (3 with an
# error text), anything else is readable.
[ "$1" = "--source-probe" ] || exit 9
case "$2" in
  *slow-fail*) sleep 1; exit 1 ;;
  *hang*) exec sleep 30 ;;
  *exit1*) exit 1 ;;
  *exit2*) exit 2 ;;
  *exit3*) echo "Eingabe-/Ausgabefehler beim Lesen" >&2; exit 3 ;;
  *exit7*) exit 7 ;;
esac
exit 0
