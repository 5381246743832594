#!/usr/bin/env bash
# loopback-only.sh COMMAND [ARGS...]: runs COMMAND in a network namespace of
# its own in which only the loopback interface is up, so that nothing it runs
# can reach another machine: a connect or send to any address outside
# 127.0.0.0/8 fails at once, and the same way on every machine. The
# namespace needs root or unprivileged user namespaces; where neither is
# there, one line says so and COMMAND runs on the machine's own network.
set -euo pipefail
if [ $# -eq 0 ] || [ "$1" = --help ]; then
  echo "usage: scripts/loopback-only.sh COMMAND [ARGS...]"
  echo "Runs COMMAND with only loopback up (a private network namespace: unshare -n, ip link set lo up)."
  [ $# -eq 0 ] && exit 2 || exit 0
fi

# As root a network namespace alone will do; otherwise a user namespace that
# maps the caller to itself (so files and peer checks see the same user).
for how in "--net" "--user --map-current-user --net" "--user --map-root-user --net"; do
  # shellcheck disable=SC2086
  if unshare $how sh -c 'ip link set lo up' > /dev/null 2>&1; then
    # shellcheck disable=SC2086
    exec unshare $how -- sh -c 'ip link set lo up && exec "$@"' loopback-only "$@"
  fi
done
echo "loopback-only: no network namespace can be made here (needs root or user namespaces); running on the machine's network" >&2
exec "$@"
