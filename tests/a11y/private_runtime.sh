#!/bin/sh
# Runs the command with a private, empty /run/user/<uid> when root can make one (a mount
# namespace of its own), so the installer's single-instance lock of this run meets no other
# run's on the same machine. Without root the command runs as it is.
if [ "$(id -u)" = 0 ] && [ -d /run/user ] && command -v unshare >/dev/null 2>&1; then
    exec unshare --mount --propagation private sh -c '
        mount -t tmpfs -o mode=0755,size=16m tmpfs /run/user &&
        mkdir -m 0700 /run/user/0 &&
        exec "$@"' sh "$@"
fi
exec "$@"
