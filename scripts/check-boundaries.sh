#!/usr/bin/env bash
# Each part includes only the public headers of the parts below it (ARCHITECTURE.md). Run by ctest as
# `include_boundaries` from the repository root; prints every include that crosses a boundary and fails.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

status=0
# forbid <folders> <pattern> <why>: no C++ file under <folders> has an #include line matching <pattern>.
forbid() {
  local folders=$1 pattern=$2 why=$3 hits
  # shellcheck disable=SC2086
  hits=$(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.in' "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" $folders)
  if [[ -n $hits ]]; then
    printf '%s:\n%s\n\n' "$why" "$hits"
    status=1
  fi
}

kx_private='protocol/|slave_service\.hpp|socket_address\.hpp'
forbid "async updater app tests" "$kx_private" "the Modbus library's private headers (kx-modbus/src) outside the library"
forbid "async kx-modbus/src kx-modbus/include app tests" 'https_client\.hpp|bounded_json\.hpp' "the updater's private header outside the updater"
forbid "kx-modbus/include updater/include async/include" "$kx_private|https_client\.hpp" "a public header including a private one"
forbid "async" 'kx_modbus/|quorvane/updater/' "the async library depends on nothing above it"
forbid "updater" 'kx_modbus/' "the updater does not use the Modbus library"
forbid "async kx-modbus updater" 'shell/|commands/|state\.hpp|router\.hpp' "a library including the program's headers"
forbid "app/shell" 'backend/|commands/|state\.hpp|router\.hpp|program\.hpp|startup\.hpp|runtime\.hpp|command_frame\.hpp|app_handle\.hpp' "the shell including the back end beyond its host interface"
forbid "async kx-modbus updater app tests" 'runtime/' "the old runtime/ include path"

# Every public header is listed for the compile-alone check of its library's CMakeLists.txt.
for lib in async kx-modbus updater; do
  while IFS= read -r header; do
    name=${header#"$lib/include/"}
    if ! grep -qF "$name" "$lib/CMakeLists.txt"; then
      echo "$header is not listed in $lib/CMakeLists.txt (its compile-alone check)"
      status=1
    fi
  done < <(find "$lib/include" -name '*.hpp' | sort)
done

exit $status
