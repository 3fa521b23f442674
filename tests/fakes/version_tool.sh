#!/bin/sh
# Stand-in tool that answers a version query on both output streams.
echo "fake version 1.2"
echo "note on stderr" >&2
