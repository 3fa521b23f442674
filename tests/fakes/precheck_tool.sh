#!/bin/sh
# Stands in for a pre-check reader (prober, metadata reader, classifier); the name it is
# linked under says what it does.
case "$(basename "$0")" in
  prober-hang|mediainfo-hang) exec sleep 30 ;;
  prober-badjson) echo '{"streams": [' ;;
  prober-nostreams) echo '{"streams": [], "format": {"format_name": "mov,mp4", "size": "1048576"}}' ;;
  prober-empty) exit 0 ;;
  magika-empty) echo '[]' ;;
  magika-exit1) echo 'kaputt' >&2; exit 1 ;;
  magika-badjson) echo 'not json' ;;
  magika-object) echo '{"path": "x", "result": {"status": "ok"}}' ;;
  *) echo "unknown fake: $0" >&2; exit 64 ;;
esac
