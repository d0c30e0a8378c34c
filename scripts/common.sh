# Shared by ./run and ./test: one line per step, stop at the first failure.
set -euo pipefail

KORVEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

step() { printf '==> %s\n' "$*"; }
fail() { printf 'FEHLER: %s\n' "$*" >&2; exit 1; }

# Debian packages the build needs beyond the machine image.
KORVEL_PACKAGES=(
  g++ cmake make
  qt6-base-dev libqt6sql6-sqlite qt6-translations-l10n qt6-qpa-plugins
  libzint-dev poppler-utils zbar-tools fonts-dejavu-core cups-client
  libsodium-dev openssl libsimdjson-dev
  pkgconf libsystemd-dev libsqlite3-dev
  libpq-dev libqt6sql6-psql

  libbenchmark-dev
)

ensure_packages() {
  local missing=() p
  for p in "${KORVEL_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    step "Pakete vorhanden"
    return 0
  fi
  step "Installiere fehlende Pakete: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || fail "apt-get update fehlgeschlagen"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || fail "Installation fehlgeschlagen: ${missing[*]}"
}

jobs_count() { nproc 2>/dev/null || echo 2; }
