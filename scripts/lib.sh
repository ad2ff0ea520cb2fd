# Shared by scripts/run and scripts/test. Sourced, not run.

TESSALY_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

log() { printf '==> %s\n' "$*" >&2; }

# Compiler cache hits across checkouts in different folders.
export CCACHE_BASEDIR="$TESSALY_ROOT"
export CCACHE_NOHASHDIR=true

# Installs the packages listed in the given files that are not installed yet. Quick when all are
# present. Package installs never start system services: a temporary policy-rc.d refuses them,
# removed again only when this script created it.
ensure_packages() {
  local wanted=() missing=() pkg
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    wanted+=("$pkg")
  done < <(cat "$@")
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$pkg")
    fi
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0

  local sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  log "Installing: ${missing[*]}"
  local policy=/usr/sbin/policy-rc.d created_policy=0
  if [[ ! -e "$policy" ]]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 0755 "$policy"
    created_policy=1
  fi
  local rc=0
  if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
        "${missing[@]}" >/dev/null 2>&1; then
    $sudo apt-get update -q >/dev/null 2>&1 || true
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
      "${missing[@]}" || rc=$?
  fi
  if [[ $created_policy -eq 1 ]]; then $sudo rm -f "$policy"; fi
  return $rc
}

# configure_and_build BUILD_DIR [cmake options...] [-- targets...]
# Without targets it builds everything.
configure_and_build() {
  local dir="$1"; shift
  local options=() build=(cmake --build "$dir")
  while (( $# )) && [[ "$1" != -- ]]; do options+=("$1"); shift; done
  if (( $# )); then shift; build+=(--target "$@"); fi
  cmake -S "$TESSALY_ROOT" -B "$dir" -G Ninja "${options[@]}" >/dev/null
  "${build[@]}" -- -k 0
}
