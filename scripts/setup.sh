#!/usr/bin/env bash
# Installs what the build, the app and the tests need: Debian packages, then the page's npm packages.
# Idempotent and quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

mapfile -t wanted < <(grep -v -e '^#' -e '^$' scripts/deps-debian.txt)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    wanted+=(nodejs npm)
fi
# One query for all of them: a warm start pays for one dpkg-query, not one per package.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
                         awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }')
missing=()
for pkg in "${wanted[@]}"; do
    case " ${installed[*]} " in
    *" $pkg "*) ;;
    *) missing+=("$pkg") ;;
    esac
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    echo "setup: this takes a few minutes on a fresh machine, with no output until it is done"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's packages, reinstalled only when the lock file changed. A link in place of the folder
# (another checkout's packages) is replaced by a real install of this checkout's own.
if [ -f page/package-lock.json ]; then
    if [ -L page/node_modules ]; then
        echo "setup: page/node_modules is a link; replacing it with this checkout's own packages"
        rm -f page/node_modules
    fi
    stamp=page/node_modules/.kvo-lock-stamp
    if [ ! -f "$stamp" ] || ! cmp -s page/package-lock.json "$stamp"; then
        echo "setup: installing the page's npm packages"
        (cd page && npm ci --no-audit --no-fund --loglevel=error)
        cp page/package-lock.json "$stamp"
    fi
fi
