#!/bin/sh
# Stand-in child for the process tests: behaves as the first argument says.
case "$1" in
  exit) exit "$2" ;;
  signal) kill -s "$2" $$; sleep 5 ;;
  flood)
    # All of stderr first: a reader that drains stdout before stderr blocks forever.
    head -c "$2" /dev/zero | tr '\0' e >&2
    head -c "$2" /dev/zero | tr '\0' o ;;
  errlines) yes "message line" | head -n "$2" >&2 ;;
  lines) i=0; while [ "$i" -lt "$2" ]; do echo "line $i" >&2; i=$((i + 1)); done ;;
  silent) sleep 30 ;;
  badutf8) printf 'ok \377\376 end\r\nline2\rline3\n' ;;
  sleep) echo started; sleep "${2:-30}" ;;
  tree) sleep 30 & echo "$!"; wait ;;
  orphan) sleep 30 & echo "$!" ;;
  ignore-term) trap '' TERM; echo ready; sleep 30; sleep 30 ;;
  where) echo "$(pwd) ${MQ_PROBE:-unset}" ;;
  *) echo "unknown mode: $1" >&2; exit 64 ;;
esac
