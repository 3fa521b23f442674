#!/bin/sh
# Stand-in decoder for the check-stage tests: behaves as the first argument says and ignores the
# decoder arguments that follow it.
case "$1" in
  silent-hang) exec sleep 600 ;;
  progress-end-hang)
    printf 'out_time_ms=1000000\nprogress=continue\nout_time_ms=2000000\nprogress=end\n'
    exec sleep 600 ;;
  output-closed-exit)
    # Progress output ends (no progress=end, as a strict abort) and the decoder exits shortly after.
    printf 'out_time_ms=1000000\nprogress=continue\n'
    exec 1>&-
    echo "[h264] error while decoding MB 1 2" >&2
    sleep 0.3; exit 1 ;;
  exit-leaving-helper|exit-leaving-session)
    # Ends while a helper it started keeps both output pipes open; the helper's pid goes to $2.
    if [ "$1" = exit-leaving-session ]; then setsid sleep 600 & else sleep 600 & fi
    echo "$!" > "$2"
    printf 'out_time_ms=1000000\nprogress=continue\n'
    echo "[h264] error while decoding MB 1 2" >&2
    exit 1 ;;
  silent-exit0) exit 0 ;;
  json-exit0) printf '{"streams": []}\n'; exit 0 ;;
  flood)
    yes "[h264 @ 0x1] error while decoding MB 7 9" | head -n "${2:-1000000}" >&2
    printf 'progress=end\n'; exit 1 ;;
  exit255) echo "Conversion failed!" >&2; printf 'progress=end\n'; exit 255 ;;
  signal) kill -s SEGV $$; sleep 5 ;;
  *) echo "unknown mode: $1" >&2; exit 64 ;;
esac
