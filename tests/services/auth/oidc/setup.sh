#!/bin/sh
# Installs the OpenID provider's npm packages (exact versions from package-lock.json) into
# DEST, next to a copy of the server, unless they are already there. Safe to run from
# several tests at once.
set -eu
src=$(cd "$(dirname "$0")" && pwd)
dest=$1
mkdir -p "$dest"
exec 9>"$dest/.lock"
flock 9
if ! cmp -s "$src/package-lock.json" "$dest/package-lock.json" || [ ! -d "$dest/node_modules/oidc-provider" ]; then
  cp "$src/package.json" "$src/package-lock.json" "$dest/"
  (cd "$dest" && npm ci --no-audit --no-fund --loglevel=error >&2)
fi
# Replaced by a rename: a provider of another test may be reading the file right now.
if ! cmp -s "$src/server.mjs" "$dest/server.mjs"; then
  cp "$src/server.mjs" "$dest/server.mjs.tmp.$$"
  mv -f "$dest/server.mjs.tmp.$$" "$dest/server.mjs"
fi
