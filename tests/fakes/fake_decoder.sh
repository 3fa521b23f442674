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
  flood)
    yes "[h264 @ 0x1] error while decoding MB 7 9" | head -n "${2:-1000000}" >&2
    printf 'progress=end\n'; exit 1 ;;
  exit255) echo "Conversion failed!" >&2; printf 'progress=end\n'; exit 255 ;;
  signal) kill -s SEGV $$; sleep 5 ;;
  *) echo "unknown mode: $1" >&2; exit 64 ;;
esac
