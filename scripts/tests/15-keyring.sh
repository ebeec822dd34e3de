#!/usr/bin/env bash
# The keyring path of API-key protection, against a real gnome-keyring on a
# private D-Bus session with a throw-away HOME, so the user's own keyring is
# never touched. Skips only when gnome-keyring cannot be started here, and
# fails instead in CI (CI=true): there the suite must prove the keyring path.
set -uo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath -m "${QUILLORY_TESTS_BIN:-build/quillory_tests}")
if [ ! -x "$bin" ]; then
  echo "15-keyring: $bin is missing; build first" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CONFIG_HOME="$tmp/home/.config" KEYRING_LOG="$tmp/keyring.log" TEST_BIN="$bin"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

# Runs inside the private session; 77 means gnome-keyring did not come up.
inner='
  printf "quillory-test\n" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$KEYRING_LOG" 2>&1 &
  daemon=$!
  trap "kill $daemon 2>/dev/null; wait $daemon 2>/dev/null" EXIT
  up=0
  for _ in $(seq 1 50); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; then up=1; break; fi
    kill -0 $daemon 2>/dev/null || break
    sleep 0.2
  done
  [ $up = 1 ] || exit 77
  QUILLORY_TEST_KEYRING=1 timeout 120 "$TEST_BIN" --gtest_filter="ProtectedValueKeyringTest.*" \
    --gtest_brief=0
'
out=$(timeout 240 dbus-run-session -- bash -c "$inner" 2>&1)
rc=$?
echo "$out"
if [ $rc = 77 ]; then
  if [ "${CI:-}" = true ]; then
    echo "15-keyring: FAILED: gnome-keyring-daemon could not be started on a private session bus:" >&2
    sed 's/^/  /' "$tmp/keyring.log" >&2
    exit 1
  fi
  echo "15-keyring: SKIPPED: gnome-keyring-daemon could not be started on a private session bus:"
  sed 's/^/  /' "$tmp/keyring.log"
  exit 0
fi
if [ $rc != 0 ]; then
  [ $rc = 124 ] && echo "15-keyring: timed out" >&2
  echo "15-keyring: FAILED (exit $rc)" >&2
  exit 1
fi
if grep -q "SKIPPED" <<<"$out" || ! grep -q "PASSED" <<<"$out"; then
  echo "15-keyring: FAILED: the keyring tests did not all run" >&2
  exit 1
fi
echo "15-keyring: passed"
