#!/usr/bin/env bash
# The back end (app/backend) knows no window: run by ctest as `backend_knows_no_window` from the repository root,
# with the back end's test executables as arguments. Fails, naming each culprit, when a back-end source includes a
# header of the shell, GTK, GDK, GLib or WebKit, or when one of the executables loads GTK or WebKit.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

status=0
window_headers='shell/|gtk/|gdk/|glib|gio/|webkit2/|jsc/|libsoup'
hits=$(grep -rnE --include='*.cpp' --include='*.hpp' \
  "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($window_headers)" app/backend)
if [[ -n $hits ]]; then
  printf 'the back end includes the window:\n%s\n\n' "$hits"
  status=1
fi

if (($# == 0)); then
  echo "no back-end test executables given"
  exit 1
fi
for exe in "$@"; do
  if ! libs=$(ldd "$exe" 2>&1); then
    printf 'cannot list the libraries of %s:\n%s\n' "$exe" "$libs"
    status=1
    continue
  fi
  window_libs=$(grep -E 'lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk|soup)' <<<"$libs")
  if [[ -n $window_libs ]]; then
    printf '%s loads the window:\n%s\n\n' "$exe" "$window_libs"
    status=1
  fi
done
exit $status
